// Two threads scan two domains, forced and cached in turn, while a third empties the scan cache: each report is
// whole, because a result is never changed once built (run under ThreadSanitizer too).

#include "dravel/resources/scan/cFileScanner.h"
#include "dravel/resources/scan/iScanForResources.h"
#include "tests/support/ResourceFixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Runs one scanning thread per domain against a thread that keeps emptying the cache, and compares
// each report with one collected beforehand without other threads. The scanning threads share the
// fixture's instance, while every scan has its own scanner, collector and result list. Mismatches
// are counted in an atomic and checked once all threads have ended.
class ConcurrentScans : public cResourceFixture
{};

TEST_F(ConcurrentScans, ReportsStayWholeWhileTheCacheIsReset)
{
    constexpr int kScans = 40;
    const std::vector<std::string> domains{"one", "two"};
    std::vector<std::vector<std::string>> expected(domains.size());
    for (size_t d = 0; d < domains.size(); ++d) {
        const auto root = fHome / domains[d];
        // 20 files for the first domain and 30 for the second, spread over four sub-folders; the
        // different counts make a mixed-up report show.
        for (int i = 0; i < 20 + 10 * static_cast<int>(d); ++i) {
            const std::string path = "f" + std::to_string(i % 4) + "/s" + std::to_string(i) + ".wav";
            writeFile(root / path, "x");
        }
        fInstance->setPath(domains[d], folderOf(root));
        // The expected report, walked alone first.
        cFileScanner collector(&expected[d], false);
        auto scanner = createScanForResources();
        scanner->addAction(&collector, "wav");
        scanner->scan(fInstance.get(), domains[d].c_str(), true, false);
        ASSERT_EQ(expected[d].size(), 20u + 10 * d);
    }

    std::atomic<bool> done{false};
    std::atomic<int> incomplete{0};
    std::vector<std::thread> scanners;
    for (size_t d = 0; d < domains.size(); ++d) {
        scanners.emplace_back([&, d] {
            for (int n = 0; n < kScans; ++n) {
                std::vector<std::string> files;
                cFileScanner collector(&files, false);
                auto scanner = createScanForResources();
                scanner->addAction(&collector, "wav");
                // Every third scan is forced, 14 of the 40; the others may use the cache.
                scanner->scan(fInstance.get(), domains[d].c_str(), n % 3 == 0, false);
                // The comparison includes the order of the files, not just the set.
                if (files != expected[d])
                    ++incomplete;
            }
        });
    }
    std::thread resetter([&] {
        while (!done)
            resetFileScanCache();
    });
    for (std::thread& thread : scanners)
        thread.join();
    // Set only after the scanners have ended, so the cache is being emptied during all of their
    // scans.
    done = true;
    resetter.join();
    EXPECT_EQ(incomplete, 0);
}

} // namespace
