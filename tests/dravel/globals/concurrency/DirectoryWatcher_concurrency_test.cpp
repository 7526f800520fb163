// The inotify back end while events flow: roots changed under running delivery, and destruction mid-stream.

#include "dravel/globals/watcher/cDirectoryWatcher.h"
#include "dravel/globals/watcher/cDirectoryWatcherImpl.h"
#include "platform/common/StringConversion.h"
#include "tests/dravel/globals/DirectoryWatcherAccess.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace QIM::FileSystem;
using namespace DravelTest;
using tAccess = cDirectoryWatcherTestAccess;

namespace {

// Creates and deletes files and folders below the given folders until stopped.
class cChurn
{
public:
    explicit cChurn(std::vector<std::string> folders) : fFolders(std::move(folders))
    {
        fThread = std::thread([this] { run(); });
    }
    ~cChurn() { stop(); }
    void stop()
    {
        fStop = true;
        if (fThread.joinable())
            fThread.join();
    }

private:
    void run()
    {
        std::error_code ec;
        for (unsigned i = 0; !fStop; ++i) {
            const std::string& folder = fFolders[i % fFolders.size()];
            const std::string sub = folder + "/d" + std::to_string(i % 7);
            std::filesystem::create_directories(sub, ec);
            std::ofstream(sub + "/f.wav") << i;
            std::filesystem::rename(sub + "/f.wav", sub + "/g.wav", ec);
            if (i % 3 == 0)
                std::filesystem::remove_all(sub, ec);
            // Paced, so that a slow notifier (under ThreadSanitizer) is not buried: events still arrive throughout.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::vector<std::string> fFolders;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

} // namespace

TEST(DirectoryWatcherConcurrency, RootsAddedAndRemovedWhileEventsFlow)
{
    cWatchTree t;
    t.mkdir("A");
    t.mkdir("B");
    cErrorLog errors;
    cDirectoryWatcher w({}, nullptr, errors.callback(), {".wav"}, false);
    w.addPaths({t.at("A"), t.at("B")});
    tAccess::start(w);

    std::atomic<bool> draining{true};
    std::thread drainer([&] {
        while (draining)
            tAccess::takeBuffer(w);
    });
    {
        cChurn churn({t.at("A"), t.at("B")});
        for (int i = 0; i < 100; ++i) {
            w.removePaths({t.at("A")});
            w.addPaths({t.at("A") + "/"});
            w.updatePaths({t.at("A"), t.at("B") + "/"});
        }
    }
    draining = false;
    drainer.join();

    tAccess::takeBuffer(w);
    t.write("A/final.wav");
    t.write("B/final.wav");
    EXPECT_TRUE(
        tAccess::waitForRecord(w, [&](const cFileAttribute& r) { return sameRecord(r, t.at("A/final.wav"), Added); }));
    EXPECT_TRUE(
        tAccess::waitForRecord(w, [&](const cFileAttribute& r) { return sameRecord(r, t.at("B/final.wav"), Added); }));
    EXPECT_EQ(tAccess::watchedPaths(w), (std::set<boost::filesystem::path>{t.at("A"), t.at("B")}));
    tAccess::stop(w);
    EXPECT_TRUE(errors.all().empty());
}

TEST(DirectoryWatcherConcurrency, DestructionWhileMonitoringEndsTheMonitorThread)
{
    cWatchTree t;
    t.mkdir("R");
    cChurn churn({t.at("R")});
    for (int round = 0; round < 10; ++round) {
        cErrorLog errors;
        auto w = std::make_unique<cDirectoryWatcher>(FileAttributeDb{}, nullptr, errors.callback(),
                                                     std::vector<std::string>{".wav"}, false);
        w->addPaths({t.at("R")});
        tAccess::start(*w);
        tAccess::waitForRecord(*w, [](const cFileAttribute&) { return true; });
        w.reset(); // joins the monitor thread while events keep arriving
    }
    churn.stop();
}

// Every start and stop returns while events keep arriving: a stop request is never lost between the notifier's
// test of it and its wait.
TEST(DirectoryWatcherConcurrency, StartAndStopInALoopWhileEventsArrive)
{
    cWatchTree t;
    t.mkdir("R");
    cErrorLog errors;
    std::atomic<int> listened{0};
    cDirectoryWatcher w(
        {}, [&] { ++listened; }, errors.callback(), {".wav"}, false);
    w.addPaths({t.at("R")});
    cChurn churn({t.at("R")});
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(w.startMonitoring(), Monitoring);
        if (round % 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.getOnlineNotifications();
        ASSERT_EQ(w.stopMonitoring(), Idle);
        EXPECT_TRUE(w.getOnlineNotifications().empty());
    }
    churn.stop();
    // Items vanish under the notifier's walks; what that costs is reported, never the thread.
    for (const auto& [resync, text] : errors.all())
        EXPECT_TRUE(text.rfind("Error in ", 0) == 0 || text == "Notification buffer overflow") << text;
}

// The scan holds the cache lock from start to end; the notifier waits at its next look-up and then goes on.
TEST(DirectoryWatcherConcurrency, OfflineScanWhileTheNotifierWorks)
{
    cWatchTree t;
    t.mkdir("R");
    for (int i = 0; i < 50; ++i)
        t.write("R/Fixed/f" + std::to_string(i) + ".wav");
    cErrorLog errors;
    cDirectoryWatcher w({}, nullptr, errors.callback(), {".wav"}, false);
    w.addPaths({t.at("R")});
    ASSERT_EQ(w.startMonitoring(), Monitoring);
    {
        cChurn churn({t.at("R")});
        for (int i = 0; i < 30; ++i) {
            w.getOfflineNotifications([](float, int, int, boost::filesystem::path) {});
            w.getOnlineNotifications();
            w.resyncExternalDb({});
        }
    }
    // Once the churn ends, one more scan brings the cache level with the disk, when no event of the churn is
    // applied after it. The events come through one queue in order: a folder made now is cached only after all of
    // them were read, and then the notifier has applied all it read once its buffer is empty.
    t.mkdir("R/after");
    const std::wstring after = ConvertToWideStringFromUTF8(t.at("R/after").c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tAccess::cache(w).count(after) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(tAccess::cache(w).count(after), 1u);
    ASSERT_TRUE(tAccess::settled(w));
    w.getOfflineNotifications(nullptr);
    EXPECT_TRUE(w.getOfflineNotifications(nullptr).empty());
    EXPECT_EQ(w.stopMonitoring(), Idle);
}
