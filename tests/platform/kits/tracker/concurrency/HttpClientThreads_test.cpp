// Several emitter threads sending at once through the transport's one pool: every batch is delivered and no
// handle serves two requests at the same time.

#include "platform/kits/tracker/HttpClient.h"
#include "tests/platform/kits/tracker/TrackerCollector.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using HttpClientThreads = cTrackerCollectorTest;

TEST_F(HttpClientThreads, EightSendersShareThePoolWithoutSharingAHandle)
{
    constexpr int kThreads = 8;
    constexpr int kBatches = 100;
    fCollector.route("/i", cRoute::text(200, "ok"));
    std::mutex inUseMutex;
    std::set<const void*> inUse; // guarded by inUseMutex
    std::atomic<int> sharedHandles{0};
    HttpClient::set_handle_observer([&](const void* handle, bool taken) {
        std::lock_guard<std::mutex> lock(inUseMutex);
        if (taken ? !inUse.insert(handle).second : inUse.erase(handle) != 1)
            ++sharedHandles;
    });
    const CrackedUrl collector = url("/i");
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                const std::string body = "{\"t\":" + std::to_string(t) + ",\"b\":" + std::to_string(b) + "}";
                const HttpRequestResult result = HttpClient::http_post(collector, body, {t * kBatches + b}, false);
                if (result.is_success() && result.get_row_ids() == std::list<int>{t * kBatches + b})
                    ++delivered;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(delivered.load(), kThreads * kBatches);
    EXPECT_EQ(sharedHandles.load(), 0);
    EXPECT_LE(HttpClient::idle_handles(), static_cast<size_t>(kThreads) + 1);
    EXPECT_EQ(fCollector.requests().size(), static_cast<size_t>(kThreads * kBatches));
}

} // namespace
} // namespace DravelTest
