// The framework globals made once when threads ask for them at the same time.

#include "dravel/lua/iDravelGlobals.h"
#include "tests/support/FolderGlobals.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Eight threads ask at once; one factory run and equal pointers in all eight slots show that they
// share one object.
TEST(DravelGlobalsConcurrency, ConcurrentFirstCallsMakeOneObject)
{
    std::atomic<int> made{0};
    setDravelGlobalsFactory([&made] {
        ++made;
        // Keeps the factory call open so that the other threads ask while the object is still
        // being made.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::make_shared<DravelTest::cFolderGlobals>();
    });
    std::vector<pDravelGlobals> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = getDravelGlobals(); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(1, made.load());
    for (const pDravelGlobals& g : seen)
        EXPECT_EQ(seen[0], g);
    // The factory refers to the local counter, so it is unregistered before the counter goes out
    // of scope.
    setDravelGlobalsFactory({});
}

} // namespace
