// Reading a text into a std::string that already has room must not allocate: readers on the audio side rely on
// it. The global operator new is replaced for the whole process, hence an executable of its own.
#include "platform/common/model/ModelStore.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

namespace {

std::atomic<long> gAllocations{0};

} // namespace

void* operator new(std::size_t size)
{
    ++gAllocations;
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(StringReadAllocations, ReadingIntoAStringWithRoomAllocatesNothing)
{
    const Model::pStore store = ModelStore_createInstance(8);
    const int id = store->create("Text", 1);
    const std::string longText(100, 'x');
    const std::string withNul = std::string(40, 'y') + '\0' + std::string(40, 'z');
    const struct
    {
        const char* what;
        std::string stored, read;
    } cases[] = {
        {"long text", longText, longText},
        {"stops at the first NUL", withNul, std::string(40, 'y')},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store->setData(id, c.stored.data(), static_cast<int>(c.stored.size()));
        std::string out;
        out.reserve(200);
        const long before = gAllocations.load();
        store->getString(id, out);
        EXPECT_EQ(gAllocations.load(), before);
        EXPECT_EQ(out, c.read);
    }
}

} // namespace
