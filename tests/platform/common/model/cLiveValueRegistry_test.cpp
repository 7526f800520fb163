// The registry of live published values: what a reader accepts while a value is published and after it was
// withdrawn, shared tables, a full registry, and bytes that were never published.

#include "platform/common/model/cLiveValueRegistry.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Model::cLiveValueRegistry;

// A sample's layout in small: floats channel after channel, and the table of start/end addresses per channel.
struct cFakeSample
{
    // The table holds raw addresses into fFloats, so the float vector must get its full size here
    // and never be resized later. With 2 channels of 64 frames the entries are base, base+64,
    // base+64 and base+128 floats: the end of one channel is the start of the next. A copy of the
    // struct would still point at the floats of the original.
    explicit cFakeSample(int channels, int frames) : fFloats(static_cast<size_t>(channels * frames))
    {
        for (int c = 0; c < channels; ++c) {
            fTable.push_back(reinterpret_cast<uintptr_t>(fFloats.data() + c * frames));
            fTable.push_back(reinterpret_cast<uintptr_t>(fFloats.data() + (c + 1) * frames));
        }
    }
    // Two 8-byte words per channel, so 2 channels give 32 bytes.
    size_t tableBytes() const { return fTable.size() * sizeof(uint64_t); }
    std::vector<float> fFloats;
    std::vector<uint64_t> fTable;
};

TEST(LiveValueRegistry, SlotIsLiveOnlyWhilePublished)
{
    cLiveValueRegistry registry(8);
    std::array<std::shared_ptr<int>, 2> slots;
    // Both shared pointers are empty throughout: a slot is known by its address, not by what it
    // holds.
    EXPECT_FALSE(registry.isLiveSlot(&slots[0]));
    {
        // The publication lives only in this block. Its destruction withdraws the slot, which the
        // two checks after the block depend on.
        auto publication = registry.publishSlot(&slots[0]);
        EXPECT_TRUE(publication.isPublished());
        EXPECT_TRUE(registry.isLiveSlot(&slots[0]));
        // The neighbouring slot is just as valid in memory but was not published, so only the
        // exact address may match.
        EXPECT_FALSE(registry.isLiveSlot(&slots[1]));
        EXPECT_FALSE(registry.isLiveSlot(nullptr));
        EXPECT_EQ(registry.liveCount(), 1u);
    }
    EXPECT_FALSE(registry.isLiveSlot(&slots[0]));
    EXPECT_EQ(registry.liveCount(), 0u);
}

TEST(LiveValueRegistry, ChannelTableMustMatchThePublishedOneExactly)
{
    cLiveValueRegistry registry(8);
    cFakeSample sample(2, 64);
    // The result has to be kept in a variable, because a discarded publication would be withdrawn
    // before the first case runs.
    auto publication = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());

    struct cCase
    {
        const char* name;
        void (*change)(std::vector<uint64_t>&);
        bool live;
    };
    // In byte offsets from the floats the published table reads 0, 256, 256, 512. Shortening gives
    // 508 as the last end, swapping gives 256, 512, 0, 256, and the resized tables have 16 and 24
    // bytes instead of 32. So a prefix, a reordering or a sub-range of the published memory must
    // fail just like a foreign address.
    const cCase cases[] = {
        {"the reader's copy of the table", [](std::vector<uint64_t>&) {}, true},
        {"second channel shortened", [](std::vector<uint64_t>& t) { t[3] -= sizeof(float); }, false},
        {"channels swapped", [](std::vector<uint64_t>& t) { std::swap(t[0], t[2]), std::swap(t[1], t[3]); }, false},
        {"first channel only", [](std::vector<uint64_t>& t) { t.resize(2); }, false},
        {"a third channel",
         [](std::vector<uint64_t>& t) {
             // The two words are copied into the initializer list before the insert, so a
             // reallocation of the vector cannot disturb them. The result starts with the whole
             // published table and has one valid pair too many.
             t.insert(t.end(), {t[0], t[1]});
         },
         false},
        {"an address past the floats", [](std::vector<uint64_t>& t) { t[3] += 4096; }, false},
        {"half a channel", [](std::vector<uint64_t>& t) { t.resize(3); }, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so changes do not add up. The unchanged copy also
        // sits at another address than the original, which shows that the bytes are compared and
        // not the location of the table.
        std::vector<uint64_t> read = sample.fTable;
        c.change(read);
        EXPECT_EQ(registry.isLiveChannelTable(read.data(), read.size() * sizeof(uint64_t)), c.live) << c.name;
    }
    // Unaligned bytes, as a store's copy may be.
    std::vector<unsigned char> unaligned(sample.tableBytes() + 1);
    // The copy starts one byte in, where the words are misaligned for uint64_t. Hence memcpy and
    // not an assignment through a word pointer.
    std::memcpy(unaligned.data() + 1, sample.fTable.data(), sample.tableBytes());
    EXPECT_TRUE(registry.isLiveChannelTable(unaligned.data() + 1, sample.tableBytes()));

    publication.withdraw();
    EXPECT_FALSE(publication.isPublished());
    EXPECT_FALSE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes()));
}

// A reader that holds the same bytes asks again through the mark: it must fail as soon as the publication that
// was found goes, even when its entry is taken again at once.
TEST(LiveValueRegistry, MarkHoldsExactlyWhileItsPublicationIsLive)
{
    // With a single entry, the second publication below has to take the place of the first.
    cLiveValueRegistry registry(1);
    cFakeSample sample(2, 16);
    cLiveValueRegistry::cMark mark;
    EXPECT_FALSE(registry.stillLive(mark));
    EXPECT_FALSE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes(), mark));
    EXPECT_FALSE(registry.stillLive(mark));

    auto publication = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());
    ASSERT_TRUE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes(), mark));
    EXPECT_TRUE(registry.stillLive(mark));
    // The withdrawal must come before the next publish call: the right-hand side of that
    // assignment runs first and would otherwise find the only entry still taken.
    publication.withdraw();
    EXPECT_FALSE(registry.stillLive(mark));
    // The one entry taken again by the same table: a new publication, not the one marked.
    publication = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());
    EXPECT_TRUE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes()));
    EXPECT_FALSE(registry.stillLive(mark));

    // An empty table is accepted without naming a publication.
    ASSERT_TRUE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes(), mark));
    // The mark was live just before this call, so the failing check after it shows that an
    // accepted empty table clears the mark instead of leaving it as it was.
    EXPECT_TRUE(registry.isLiveChannelTable(nullptr, 0, mark));
    EXPECT_FALSE(registry.stillLive(mark));
}

TEST(LiveValueRegistry, EmptyTableNamesNoMemoryAndIsAlwaysAccepted)
{
    cLiveValueRegistry registry(8);
    EXPECT_TRUE(registry.isLiveChannelTable(nullptr, 0));
    // Publishing an empty table is no error, but it takes no entry.
    auto publication = registry.publishChannelTable(nullptr, 0);
    EXPECT_FALSE(publication.isPublished());
    EXPECT_EQ(registry.liveCount(), 0u);
}

TEST(LiveValueRegistry, SlotsAndTablesDoNotStandForEachOther)
{
    cLiveValueRegistry registry(8);
    cFakeSample sample(1, 16);
    // Two words, the size of a one-channel table, so the table lookup below cannot be refused for
    // its length alone.
    uint64_t slotBytes[2] = {};
    auto table = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());
    auto slot = registry.publishSlot(slotBytes);
    EXPECT_FALSE(registry.isLiveSlot(sample.fTable.data()));
    EXPECT_FALSE(registry.isLiveSlot(reinterpret_cast<const void*>(sample.fTable[0])));
    EXPECT_FALSE(registry.isLiveChannelTable(slotBytes, sizeof slotBytes));
}

TEST(LiveValueRegistry, OneTablePublishedTwiceStaysLiveUntilBothWithdraw)
{
    cLiveValueRegistry registry(8);
    cFakeSample sample(2, 8);
    auto first = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());
    auto second = registry.publishChannelTable(sample.fTable.data(), sample.tableBytes());
    first.withdraw();
    EXPECT_TRUE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes()));
    // Assigning an empty publication withdraws the one held before, just as withdraw() does.
    second = {};
    EXPECT_FALSE(registry.isLiveChannelTable(sample.fTable.data(), sample.tableBytes()));
}

TEST(LiveValueRegistry, FullRegistryRefusesAndWithdrawnEntriesAreReused)
{
    cLiveValueRegistry registry(2);
    int a = 0, b = 0, c = 0;
    auto pa = registry.publishSlot(&a);
    auto pb = registry.publishSlot(&b);
    // The exception is caught by hand so that its text can be checked too.
    try {
        auto pc = registry.publishSlot(&c);
        FAIL() << "a third publication fitted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "live value registry is full");
    }
    pa.withdraw();
    auto pc = registry.publishSlot(&c);
    EXPECT_TRUE(registry.isLiveSlot(&c));
    // Withdrawing twice, or through a moved-from publication, must not take the reused entry with it.
    pa.withdraw();
    // After the move only the new object owns the entry of b, so withdrawing through pb does
    // nothing.
    cLiveValueRegistry::cPublication moved = std::move(pb);
    pb.withdraw();
    EXPECT_TRUE(registry.isLiveSlot(&b));
    EXPECT_TRUE(registry.isLiveSlot(&c));
    EXPECT_FALSE(registry.isLiveSlot(&a));
}

TEST(LiveValueRegistry, RefusesToPublishAPartialChannelTable)
{
    cLiveValueRegistry registry(2);
    // Three words are 24 bytes, one and a half start/end pairs of 16 bytes.
    uint64_t words[3] = {};
    try {
        (void)registry.publishChannelTable(words, sizeof words);
        FAIL() << "published";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "channel table of 24 bytes");
    }
    // A refused call must not leave an entry taken.
    EXPECT_EQ(registry.liveCount(), 0u);
}

TEST(LiveValueRegistry, ProcessWideRegistryIsOneObject)
{
    EXPECT_EQ(&Model::liveValueRegistry(), &Model::liveValueRegistry());
}

} // namespace
