// The qvac supplier under its three kinds of threads at once: a reader holding a usage, polling IsInMemory and
// reading; the loader running load jobs and unloads with the manager's generations; and a thread taking and giving
// back usages. Every frame delivered must be the decoder's output for that frame.

#include "platform/audio/SampleManager/LoadSample.h"
#include "platform/audio/SampleManager/cAEQVACSample.h"
#include "tests/support/Deadline.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/samples/SampleSupplierFixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(QVACSupplierConcurrency, ReadersLoaderAndUsersAgreeOnEveryFrame)
{
    constexpr int kClusters = 6;
    const DravelTest::cQvacSupplierFile file = DravelTest::qvacSupplierFile(kClusters);
    const DravelTest::cQvacCatalog catalog = DravelTest::qvacCatalog("ride", file.fBytes, 2000);
    DravelTest::cRecordingSampleManager manager;
    std::unique_ptr<iAESampleDataSupplier> supplier(LoadSample(&manager, catalog.fSpec));
    const int frames = kClusters * kQVACFramesPerCluster;

    std::atomic<bool> stop{false};
    std::atomic<long> mismatches{0};
    std::atomic<long> framesRead{0};
    std::atomic<long> reopenings{0};
    DravelTest::withinDeadline(std::chrono::seconds(120), [&] {
        std::thread loader([&] {
            while (!stop.load()) {
                manager.runLoadJobs();
                manager.runUnloads();
                std::this_thread::yield();
            }
        });
        std::thread user([&] {
            while (!stop.load()) {
                supplier->AddUsage(1);
                supplier->RequestLoad(kAELoadKitStarts, 0, cAELoadJob::kAEPreloadAmount);
                supplier->AddUsage(-1);
                std::this_thread::yield();
            }
        });
        std::thread reader([&] {
            std::vector<float> left(1024), right(1024);
            while (!stop.load()) {
                supplier->AddUsage(1);
                supplier->RequestLoad(kAELoadPlaying, 0, -1);
                while (!supplier->IsInMemory(0, 1) && !stop.load())
                    std::this_thread::yield();
                if (!stop.load())
                    ++reopenings;
                // Reads of clusters not loaded yet load them on this thread.
                for (int at = 0; at < frames && !stop.load();) {
                    const int delivered = supplier->ReadStereo(at, 1024, left.data(), right.data());
                    if (delivered <= 0 || delivered > 1024) {
                        ++mismatches;
                        break;
                    }
                    for (int i = 0; i < delivered; ++i)
                        if (left[size_t(i)] != file.fLeft[size_t(at + i)] ||
                            right[size_t(i)] != file.fRight[size_t(at + i)])
                            ++mismatches;
                    framesRead += delivered;
                    at += delivered;
                }
                supplier->AddUsage(-1);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(10));
        stop = true;
        reader.join();
        user.join();
        loader.join();
    });
    manager.runUnloads();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(framesRead.load(), frames);
    EXPECT_GT(reopenings.load(), 1);
}
