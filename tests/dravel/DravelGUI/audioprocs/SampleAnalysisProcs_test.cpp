// The sample analysis procs through the window: the progress values under the options' prefix, the plain form
// refused before any file is listed, a run on the message thread that cannot hand over its second batch, the
// float array writer and the kit-piece scan's folder list.

#include "platform/kits/Diluculum/LuaError.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/soundanalysis/AnalysisRunFixture.h"
#include "tests/support/wav/WavBytes.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

// The window's globals that also log the listings and the kit-piece scans.
class cSampleProcsGlobals : public cWindowGlobals
{
public:
    void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                         std::vector<std::string>& list) override
    {
        // The call is logged before it goes on to the real listing, so even a listing that throws
        // leaves its entry.
        fCalls.push_back(std::string("list ") + domain);
        cWindowGlobals::getFlatFileList(domain, extensions, flat, forceRescan, unused, list);
    }
    void scanKitPieceInfo(const std::vector<std::string>& domains) override
    {
        // The domains are joined with spaces into one entry per call. The scan itself is not
        // carried out.
        std::string call = "scan";
        for (const std::string& d : domains)
            call += " " + d;
        fCalls.push_back(call);
    }

    std::vector<std::string> fCalls;
};

class SampleAnalysisProcs : public cAudioProcsTest
{
protected:
    SampleAnalysisProcs()
    {
        // Fixed seeds make the networks the same in every run.
        std::mt19937 rng(11);
        const auto net = makeRandomNetwork(rng, {7, 2}, {eNetworkActivation::softmax});
        const std::string drum = writeNetworkText(*net);
        fRecording->saveTextResource("app", "drum.txt", false, drum, false);
        std::mt19937 mapRng(5);
        const auto blob = writeMapBlob(3, makeRandomMapLayers(mapRng, 3, {2}, {0}));
        fRecording->saveRawResource("app", "map.bin", false, reinterpret_cast<const char*>(blob.data()),
                                    uint32_t(blob.size()), false);
        // The value that receives the batches has to exist before a run, because the analyzer
        // arguments refer to it by name.
        fBatch = fStore->create("batch", 1);
    }

    void addSample(const std::string& name)
    {
        // One channel of 4410 zero samples: silence, but a complete wave file that the analysis
        // can open.
        const auto bytes = wavBytes(1, std::vector<int16_t>(4410, 0));
        fRecording->saveRawResource("user", name.c_str(), false, reinterpret_cast<const char*>(bytes.data()),
                                    uint32_t(bytes.size()), false);
    }

    // The analyzer's five arguments over the "user" domain.
    static LuaValueList analyzerArguments(int batchSize)
    {
        const LuaValueMap s = analyzerSettings();
        // The order is the table of domains, a nil, the settings, the name of the batch value and
        // the batch size. The domains table is numbered from 1.
        LuaValueMap domains;
        domains[LuaValue(1)] = LuaValue("user");
        return {LuaValue(domains), LuaValue(), LuaValue(s), LuaValue("batch"), LuaValue(batchSize)};
    }

    // This has to be declared before the registration, which is initialised from it.
    std::shared_ptr<cSampleProcsGlobals> fRecording = std::make_shared<cSampleProcsGlobals>();
    cGlobalsRegistration fRecordingRegistration{fRecording};
    int fBatch = -1;
};

const char* const kSampleProcsProgress[] = {"ItemProgress",     "Progress",        "PassProgress",
                                            "CombinedProgress", "ItemDescription", "PassDescription"};

TEST_F(SampleAnalysisProcs, ProgressValuesUnderThePrefix)
{
    addSample("a.wav");
    auto window = makeWindow();
    LuaValueList results;
    // Ten files fit into a batch and there is one, so the run ends with its first batch and can
    // finish on this thread.
    window->proc("runProc", runProcArguments("runTsne", false, "Analysis", analyzerArguments(10)), results);
    for (const char* value : kSampleProcsProgress)
        EXPECT_NE(fStore->nameToId((std::string("Analysis") + value).c_str()), -1) << value;
    EXPECT_EQ(text("AnalysisItemDescription"), "a.wav");
    // The batch names the domain it completes, here because its only file is also the last.
    EXPECT_NE(text("batch").find("endOfDomain = \"user\""), std::string::npos);

    // Without the key the values have their bare names.
    fStore->setData(fBatch, "", 1);
    LuaValueList direct = analyzerArguments(10);
    // The options table goes in front of the analyzer's arguments. An empty one carries no prefix,
    // so the values appear under their bare names.
    direct.insert(direct.begin(), LuaValue(LuaValueMap{}));
    window->proc("runTsne", direct, results);
    for (const char* value : kSampleProcsProgress)
        EXPECT_NE(fStore->nameToId(value), -1) << value;
}

TEST_F(SampleAnalysisProcs, PlainFormAndMessageThreadRuns)
{
    addSample("a.wav");
    addSample("b.wav");
    addSample("c.wav");
    auto window = makeWindow();
    for (const char* proc : {"runTsne", "runTsneDump"}) {
        // Without the options table in front, each argument sits one place too early. The text
        // "batch" then stands where the full form has the settings table, which fits an error
        // about a table and a string.
        EXPECT_EQ(failure(*window, proc, analyzerArguments(2)), Diluculum::LuaTypeError("table", "string").what())
            << proc;
    }
    // Both calls were refused before a domain was listed.
    EXPECT_TRUE(fRecording->fCalls.empty());

    // Batch size 2 over three files: the second batch would wait for scripts of this very thread.
    LuaValueList results;
    // The text stays empty if nothing is thrown, and the search for the message below then fails.
    std::string error;
    try {
        window->proc("runProc", runProcArguments("runTsne", false, "A", analyzerArguments(2)), results);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("cSampleDomainAnalyzer: batch value not consumed; run the analysis as a job"),
              std::string::npos)
        << error;
    // The first batch is still in the value. It holds two of the three files, so it does not mark
    // the end of the domain.
    EXPECT_NE(text("batch").find("endOfDomain = \"\""), std::string::npos);
}

TEST_F(SampleAnalysisProcs, FloatArraysAndKitPieceScan)
{
    auto window = makeWindow();
    const int id = fStore->create("floats", 1);
    LuaValueMap numbers;
    // The entries are added in reverse to show that the array follows the keys and not the order
    // of insertion.
    numbers[LuaValue(2)] = LuaValue(2.5);
    numbers[LuaValue(1)] = LuaValue(1);
    call(*window, "setFloatArrayFromLuaTable", {numbers, "floats"});
    // Two floats of four bytes each. The ASSERT stops the test before the copy into the fixed
    // two-element buffer if the size differs.
    ASSERT_EQ(fStore->getDataSize(id), 8);
    float stored[2];
    fStore->copyData(id, stored, 8);
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_EQ(stored[1], 2.5f);
    // An empty table is valid input and leaves the value with no data.
    call(*window, "setFloatArrayFromLuaTable", {LuaValueMap{}, "floats"});
    EXPECT_EQ(fStore->getDataSize(id), 0);
    const int before = fStore->getObjectCount();
    EXPECT_EQ(failure(*window, "setFloatArrayFromLuaTable", {numbers, "missing"}), "No such model param: missing");
    // The failed call did not create the missing value along the way.
    EXPECT_EQ(fStore->getObjectCount(), before);

    LuaValueMap folders;
    folders[LuaValue(2)] = LuaValue("/b");
    folders[LuaValue(1)] = LuaValue("/a");
    folders[LuaValue(3)] = LuaValue("/c d");
    call(*window, "scanAndManageSamples", {folders});
    // One scan receives all folders in key order, and no listing was made. The folder with a space
    // passes through whole.
    EXPECT_EQ(fRecording->fCalls, std::vector<std::string>{"scan /a /b /c d"});
}

} // namespace
} // namespace DravelTest
