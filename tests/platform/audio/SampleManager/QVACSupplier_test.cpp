// The streaming qvac supplier over an in-memory catalog and the recording sample manager: the load requests it
// queues, the load jobs it executes, its reads (whole blocks, one cluster at most, underruns loaded on the reading
// thread, failing streams read as silence) and the usage protocol with its unload generations.

#include "platform/audio/SampleManager/LoadSample.h"
#include "platform/audio/SampleManager/cAEQVACSample.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/samples/SampleSupplierFixture.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using DravelTest::cQvacCatalog;
using DravelTest::cQvacSupplierFile;
using DravelTest::cRecordingSampleManager;

namespace {

// A supplier over a file of clusterCount clusters, with a ".pre" of preloadBytes when above 0.
struct cQvacSupplierRig
{
    explicit cQvacSupplierRig(int clusterCount, size_t preloadBytes = 0, int frames = 0)
        : fFile(DravelTest::qvacSupplierFile(clusterCount, frames)),
          fCatalog(DravelTest::qvacCatalog("kick", fFile.fBytes, preloadBytes)),
          fSupplier(dynamic_cast<cAEQVACSample*>(LoadSample(&fManager, fCatalog.fSpec)))
    {}

    // Takes a usage and opens the sample with every cluster loaded.
    void openAll()
    {
        fSupplier->AddUsage(1);
        fSupplier->RequestLoad(kAELoadPlaying, 0, -1);
        fManager.runLoadJobs();
    }
    DravelTest::cMemoryEntryStats& mainStats() { return fCatalog.fCatalog->stats(0); }
    DravelTest::cMemoryEntryStats& preloadStats() { return fCatalog.fCatalog->stats(1); }

    cQvacSupplierFile fFile;
    cQvacCatalog fCatalog;
    cRecordingSampleManager fManager;
    std::unique_ptr<cAEQVACSample> fSupplier;
};

int qvacStreamReads(DravelTest::cMemoryEntryStats& stats)
{
    return stats.fReads.load() + stats.fRandomReads.load();
}

class cInfoTracing
{
public:
    cInfoTracing() { QIM::infoTracing(true); }
    ~cInfoTracing() { QIM::infoTracing(false); }
};

} // namespace

TEST(QVACSupplier, IsMadeClosedFromAnyCaseOfTheExtension)
{
    for (const char* entry : {"kick.qvac", "kick.QVAC", "kick.QvAc"}) {
        DravelTest::cQvacSupplierFile file = DravelTest::qvacSupplierFile(1);
        auto catalog = std::make_shared<DravelTest::cMemoryCatalog>(
            std::vector<DravelTest::cMemoryCatalog::cEntry>{{entry, false, {}, file.fBytes}});
        cAESampleSpec spec;
        spec.fName = "kick";
        spec.fFile = cZVResourceFileSpec(catalog, 0);
        cRecordingSampleManager manager;
        std::unique_ptr<iAESampleDataSupplier> supplier(LoadSample(&manager, spec));
        ASSERT_NE(dynamic_cast<cAEQVACSample*>(supplier.get()), nullptr) << entry;
        EXPECT_EQ(catalog->stats(0).fOpens.load(), 0) << entry;
        EXPECT_EQ(supplier->GetName(), "kick");
        supplier->AddUsage(1);
        EXPECT_FALSE(supplier->IsInMemory(0, 1));
        EXPECT_EQ(supplier->GetFrameCount(), 0);
        supplier->AddUsage(-1);
    }
}

TEST(QVACSupplier, QueuesRequestsInClustersWithThePreloadKeyForShortStarts)
{
    struct cCase
    {
        int start, count;
        bool withPre;
        int first, clusters;
        int64_t key;
    };
    const int all = cAELoadJob::kAEAllClusters;
    const cCase cases[] = {
        {-10, 100, true, 0, 1, 200},   {0, 0, true, 0, 0, 200},        {0, 0, false, 0, 0, 100},
        {5000, -1, true, 2, all, 100}, {-5000, -1, true, 0, all, 100}, {0, 32768, true, 0, 16, 200},
        {0, 32769, true, 0, 17, 100},  {4096, 10, true, 2, 1, 100},    {2047, 2, false, 0, 2, 100},
        {0, 100, false, 0, 1, 100},    {-5000, 100, true, 0, 0, 200},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.count << " " << c.withPre);
        cQvacSupplierRig rig(1, c.withPre ? 400 : 0);
        rig.fSupplier->RequestLoad(kAELoadKitStarts, c.start, c.count);
        const std::vector<cAELoadJob> jobs = rig.fManager.loadJobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0], cAELoadJob(kAELoadKitStarts, c.key, rig.fSupplier.get(), c.first, c.clusters));
    }
    // Open, with the clusters in memory or asked for more urgently: nothing more to queue.
    cQvacSupplierRig rig(4);
    rig.openAll();
    rig.fSupplier->RequestLoad(kAELoadKitRemainder, 100, 5000);
    rig.fSupplier->RequestLoad(kAELoadPlaying, 0, 0);
    EXPECT_EQ(rig.fManager.loadJobs().size(), 1u);
}

TEST(QVACSupplier, ExecutesLoadJobsInStepsAndOpensWithThePreloadStream)
{
    // Usage 0: finished without opening.
    {
        cQvacSupplierRig rig(8);
        const cAELoadJob job(kAELoadPlaying, 100, rig.fSupplier.get(), 0, 5);
        EXPECT_EQ(rig.fSupplier->ExecuteLoadJob(job, 0), 5);
        EXPECT_EQ(rig.mainStats().fOpens.load(), 0);
    }
    // Opening reads the header from the ".pre" stream when there is one.
    for (size_t preload : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(preload);
        cQvacSupplierRig rig(8, preload);
        rig.fSupplier->AddUsage(1);
        EXPECT_EQ(rig.fSupplier->ExecuteLoadJob(cAELoadJob(kAELoadPlaying, 100, rig.fSupplier.get(), 0, 0), 0), 0);
        EXPECT_EQ(rig.mainStats().fOpens.load(), 1);
        EXPECT_EQ(qvacStreamReads(rig.mainStats()) == 0, preload > 0);
        if (preload > 0) {
            EXPECT_EQ(rig.preloadStats().fOpens.load(), 1);
            EXPECT_GT(qvacStreamReads(rig.preloadStats()), 0);
        }
        EXPECT_TRUE(rig.fSupplier->IsInMemory(0, 0));
        EXPECT_FALSE(rig.fSupplier->IsInMemory(0, 1));
        EXPECT_EQ(rig.fSupplier->GetFrameCount(), 8 * 2048);
        rig.fSupplier->AddUsage(-1);
    }
    // Progress: two clusters a call below the players' priority, the whole range at theirs; the cluster count once
    // the end of the sample is reached.
    struct cCase
    {
        eAELoadPriority priority;
        int first, count;
        std::vector<int> progress;
    };
    const cCase cases[] = {{kAELoadTriggered, 1, 5, {2, 4, 5}},
                           {kAELoadKitRemainder, 0, 3, {2, 3}},
                           {kAELoadPlaying, 1, 5, {5}},
                           {kAELoadPlaying, 6, 5, {5}},
                           {kAELoadKitStarts, 5, cAELoadJob::kAEAllClusters, {2, cAELoadJob::kAEAllClusters}}};
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.priority << " " << c.first << " " << c.count);
        cQvacSupplierRig rig(8);
        rig.fSupplier->AddUsage(1);
        const cAELoadJob job(c.priority, 100, rig.fSupplier.get(), c.first, c.count);
        int progress = 0;
        std::vector<int> steps;
        for (size_t i = 0; i < c.progress.size(); ++i)
            steps.push_back(progress = rig.fSupplier->ExecuteLoadJob(job, progress));
        EXPECT_EQ(steps, c.progress);
        const int end = std::min(8, c.count == cAELoadJob::kAEAllClusters ? 8 : c.first + c.count);
        EXPECT_TRUE(rig.fSupplier->IsInMemory(c.first * 2048, (end - c.first) * 2048));
        rig.fSupplier->AddUsage(-1);
    }
}

// A cold file costs a wait for the disk per read: the step that has to read takes the job's next clusters with it
// (64 clusters at most, never past the job), and the steps after it read nothing; progress stays two clusters a
// call.
TEST(QVACSupplier, LoadStepsReadTheJobsNextClustersWithTheirOwn)
{
    struct cCase
    {
        eAELoadPriority priority;
        int first, count;
        int reads;
        int loadedByTheFirstStep;
    };
    const cCase cases[] = {{kAELoadKitRemainder, 0, cAELoadJob::kAEAllClusters, 2, 64},
                           {kAELoadTriggered, 10, 9, 1, 9},
                           {kAELoadKitStarts, 5, 1, 1, 1},
                           {kAELoadPlaying, 3, 67, 1, 67}};
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.priority << " " << c.first << " " << c.count);
        cQvacSupplierRig rig(70);
        rig.fSupplier->AddUsage(1);
        rig.fSupplier->ExecuteLoadJob(cAELoadJob(kAELoadPlaying, 100, rig.fSupplier.get(), 0, 0), 0);
        const int readsToOpen = qvacStreamReads(rig.mainStats());
        const cAELoadJob job(c.priority, 100, rig.fSupplier.get(), c.first, c.count);
        const int end = c.count == cAELoadJob::kAEAllClusters ? 70 : c.first + c.count;
        int progress = rig.fSupplier->ExecuteLoadJob(job, 0);
        EXPECT_TRUE(rig.fSupplier->IsInMemory(c.first * 2048, c.loadedByTheFirstStep * 2048));
        if (c.first + c.loadedByTheFirstStep < 70) {
            EXPECT_FALSE(rig.fSupplier->IsInMemory((c.first + c.loadedByTheFirstStep) * 2048, 1));
        }
        int steps = 1;
        while (progress < c.count) {
            const int next = rig.fSupplier->ExecuteLoadJob(job, progress);
            if (next < c.count) {
                EXPECT_EQ(next, progress + 2);
            }
            progress = next;
            ++steps;
        }
        EXPECT_EQ(steps, c.priority == kAELoadPlaying ? 1 : (end - c.first + 1) / 2);
        EXPECT_EQ(qvacStreamReads(rig.mainStats()) - readsToOpen, c.reads);
        EXPECT_TRUE(rig.fSupplier->IsInMemory(c.first * 2048, (end - c.first) * 2048));
        if (end < 70) {
            EXPECT_FALSE(rig.fSupplier->IsInMemory(end * 2048, 1));
        }
        rig.fSupplier->AddUsage(-1);
    }
}

TEST(QVACSupplier, ReadsWholeBlocksOfOneClusterAtMost)
{
    cQvacSupplierRig rig(3, 0, 2 * 2048 + 100);
    rig.openAll();
    const cQvacSupplierFile& file = rig.fFile;
    struct cCase
    {
        int start, count, delivered;
        int zeros;      // leading zeros
        int firstFrame; // the file's frame after them
    };
    const cCase cases[] = {
        {10000, 100, 100, 100, 0},     // past the end
        {0, 100, 64, 0, 0},            // whole blocks only
        {0, 10, 10, 0, 0},             // through the scratch pair
        {30 * 64, 4096, 128, 0, 1920}, // the two blocks left in the cluster
        {-10, 100, 74, 10, 0},         // zeros first, then a block
        {70, 64, 64, 0, 64},           // from the start of the block holding the start
        {-10, 5, 5, 5, 0},             // nothing but zeros
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.count);
        std::vector<float> left(4096, 9.0f), right(4096, 9.0f);
        ASSERT_EQ(rig.fSupplier->ReadStereo(c.start, c.count, left.data(), right.data()), c.delivered);
        for (int i = 0; i < c.delivered; ++i) {
            const bool zero = i < c.zeros;
            ASSERT_EQ(left[size_t(i)], zero ? 0.0f : file.fLeft[size_t(c.firstFrame + i - c.zeros)]) << i;
            ASSERT_EQ(right[size_t(i)], zero ? 0.0f : file.fRight[size_t(c.firstFrame + i - c.zeros)]) << i;
        }
    }
    // The last block runs past the frame count: those frames are silence.
    float left[64], right[64];
    ASSERT_EQ(rig.fSupplier->ReadStereo(2 * 2048 + 64, 64, left, right), 64);
    EXPECT_EQ(left[35], file.fLeft[2 * 2048 + 99]);
    EXPECT_EQ(left[36], 0.0f);
    EXPECT_EQ(rig.fSupplier->Align(-1), -64);
    EXPECT_EQ(rig.fSupplier->Align(130), 128);
    EXPECT_EQ(rig.fSupplier->GetBlockSize(), 64);
    EXPECT_EQ(rig.fManager.fPriorityDrops.load(), 0);
}

TEST(QVACSupplier, WarnsOfShortReadsWhenTracing)
{
    cQvacSupplierRig rig(1);
    rig.openAll();
    float left[64], right[64];
    for (bool tracing : {false, true}) {
        DravelTest::cTraceCapture capture;
        {
            std::unique_ptr<cInfoTracing> on(tracing ? new cInfoTracing : nullptr);
            rig.fSupplier->ReadStereo(0, 10, left, right);
            rig.fSupplier->ReadStereo(0, 64, left, right);
        }
        EXPECT_EQ(capture
                      .linesContaining(
                          "Warning! Reading less than kQVACFramesPerBlock samples from cAEQVACSample is inefficient.")
                      .size(),
                  tracing ? 1u : 0u);
    }
}

TEST(QVACSupplier, LoadsAMissingClusterOnTheReadingThread)
{
    cQvacSupplierRig rig(2);
    rig.fSupplier->AddUsage(1);
    rig.fSupplier->RequestLoad(kAELoadPlaying, 0, 0);
    rig.fManager.runLoadJobs();
    ASSERT_FALSE(rig.fSupplier->IsInMemory(2048, 1));
    DravelTest::cTraceCapture capture;
    cInfoTracing tracing;
    float left[64], right[64];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rig.fSupplier->ReadStereo(2048, 64, left, right), 64);
        EXPECT_EQ(left[7], rig.fFile.fLeft[2048 + 7]);
    }
    EXPECT_EQ(rig.fManager.fPriorityDrops.load(), 1);
    EXPECT_EQ(capture.linesContaining("Warning! Underrun on kick, cluster 1.").size(), 1u);
    EXPECT_TRUE(rig.fSupplier->IsInMemory(2048, 2048));
    rig.fSupplier->AddUsage(-1);
}

TEST(QVACSupplier, FailingStreamsReadAsSilence)
{
    // A read that fails at the underrun: silence for the rest of the read and a warning, nothing thrown.
    {
        cQvacSupplierRig rig(2);
        rig.fSupplier->AddUsage(1);
        rig.fSupplier->RequestLoad(kAELoadPlaying, 0, 0);
        rig.fManager.runLoadJobs();
        rig.mainStats().fFailOnCall = rig.mainStats().fCalls.load() + 1;
        DravelTest::cTraceCapture capture;
        cInfoTracing tracing;
        std::vector<float> left(200, 9.0f), right(200, 9.0f);
        EXPECT_EQ(rig.fSupplier->ReadStereo(-10, 200, left.data(), right.data()), 200);
        EXPECT_EQ(left, std::vector<float>(200, 0.0f));
        EXPECT_EQ(right, std::vector<float>(200, 0.0f));
        EXPECT_EQ(capture
                      .linesContaining(
                          "Warning! Exception caught in cAEQVACSample::ReadStereo for kick, offset 0, count 190.")
                      .size(),
                  1u);
        rig.fSupplier->AddUsage(-1);
    }
    // A stream that refuses random access: the load job throws (the manager reports it), reads give silence.
    {
        cQvacSupplierRig rig(2);
        rig.mainStats().fRefuseRandom = true;
        rig.fSupplier->AddUsage(1);
        rig.fSupplier->RequestLoad(kAELoadPlaying, 0, -1);
        EXPECT_ANY_THROW(rig.fManager.runLoadJobs());
        float left[64], right[64];
        EXPECT_EQ(rig.fSupplier->ReadStereo(0, 64, left, right), 64);
        EXPECT_EQ(left[5], 0.0f);
        rig.fSupplier->AddUsage(-1);
    }
}

TEST(QVACSupplier, UnloadsOnlyForTheLatestReleaseNobodyTookBack)
{
    struct cCase
    {
        const char* what;
        // Usage changes before the fake loader runs the unloads.
        std::vector<int> changes;
        size_t unloads;
        bool stillOpen;
    };
    const cCase cases[] = {{"released", {-1}, 1, false},
                           {"taken back before the unload", {-1, 1}, 1, true},
                           {"released twice", {-1, 1, -1}, 2, false},
                           {"still held", {1, -1}, 0, true}};
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.what);
        cQvacSupplierRig rig(2);
        rig.openAll();
        for (int change : c.changes)
            rig.fSupplier->AddUsage(change);
        EXPECT_EQ(rig.fManager.pendingUnloads(), c.unloads);
        rig.fManager.runUnloads();
        EXPECT_EQ(rig.fSupplier->GetFrameCount() != 0, c.stillOpen);
    }
    // An older generation unloads nothing; the latest does.
    cQvacSupplierRig rig(2);
    rig.openAll();
    rig.fSupplier->AddUsage(-1);
    rig.fSupplier->AddUsage(1);
    rig.fSupplier->AddUsage(-1);
    rig.fSupplier->Unload(1);
    EXPECT_EQ(rig.fSupplier->GetFrameCount(), 2 * 2048);
    rig.fSupplier->Unload(2);
    EXPECT_EQ(rig.fSupplier->GetFrameCount(), 0);
    // Taken into use again, it opens anew.
    rig.openAll();
    EXPECT_TRUE(rig.fSupplier->IsInMemory(0, 4096));
    EXPECT_EQ(rig.mainStats().fOpens.load(), 2);
}

TEST(QVACSupplier, ReportsLevelsOfItsClusters)
{
    cQvacSupplierRig rig(3);
    rig.openAll();
    EXPECT_EQ(rig.fSupplier->GetApproxRMS(-1), 0.0f);
    EXPECT_EQ(rig.fSupplier->GetApproxRMS(3 * 2048), 0.0f);
    EXPECT_GT(rig.fSupplier->GetApproxRMS(2048), 0.0f);
    EXPECT_EQ(rig.fSupplier->GetLoudestPosition() % 2048, 0);
    EXPECT_TRUE(rig.fSupplier->IsMono() == false);
    EXPECT_EQ(rig.fSupplier->GetSampleRate(), 44100.0f);
}

TEST(LoadJob, OrdersByKeySupplierClustersAndPriority)
{
    iAESampleDataSupplier* const low = reinterpret_cast<iAESampleDataSupplier*>(0x1000);
    iAESampleDataSupplier* const high = reinterpret_cast<iAESampleDataSupplier*>(0x2000);
    const cAELoadJob base(kAELoadKitStarts, 10, low, 2, 3);
    // Each differs from base in one field and sorts after it; the earlier fields outweigh the later ones.
    const cAELoadJob after[] = {{kAELoadPlaying, 11, low, 0, 0},
                                {kAELoadPlaying, 10, high, 0, 0},
                                {kAELoadPlaying, 10, low, 3, 0},
                                {kAELoadPlaying, 10, low, 2, 4},
                                {kAELoadKitRemainder, 10, low, 2, 3}};
    for (const cAELoadJob& job : after) {
        EXPECT_TRUE(base < job);
        EXPECT_FALSE(job < base);
        EXPECT_FALSE(job == base);
    }
    EXPECT_TRUE(base == cAELoadJob(kAELoadKitStarts, 10, low, 2, 3));
    EXPECT_FALSE(base < cAELoadJob(kAELoadKitStarts, 10, low, 2, 3));
    EXPECT_EQ(cAELoadJob(-5).fKey, -5);
    EXPECT_EQ(cAELoadJob{}.fClusterCount, 0);
}
