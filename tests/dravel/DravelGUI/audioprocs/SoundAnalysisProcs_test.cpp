// "smartClustering" and "smartCategorize" through a window: slice tables in key order, results keyed from 1, the
// runners cached by model path, and the script mistakes they refuse.

#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/dravel/DravelGUI/audioprocs/SoundAnalysisProcsFixture.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using SoundAnalysisProcs = cSoundAnalysisProcsTest;

size_t clusteringRunners(cLuaGGUIWindow& window)
{
    return cAudioProcsState::of(window).withSoundAnalysis([](cSoundAnalysisCaches& c) { return c.clusteringCount(); });
}

TEST_F(SoundAnalysisProcs, ClustersComeBackByEntryAndTheModelIsLoadedOnce)
{
    auto window = makeGraphWindow();
    LuaValueMap expected;
    expected[LuaValue(1.0)] = 1000.0;
    expected[LuaValue(2.0)] = 300.0;
    EXPECT_EQ(call(*window, "smartClustering", sliceArguments(twoSlices(), kClustering)).at(0).asTable(), expected);

    // The model file gone, the same path (from any domain) is served from the first load.
    fGlobals->removeResource(kDomain, kClustering, true);
    EXPECT_EQ(call(*window, "smartClustering", sliceArguments(twoSlices(), kClustering)).at(0).asTable(), expected);
    EXPECT_EQ(call(*window, "smartClustering", sliceArguments(twoSlices(), kClustering, "user")).at(0).asTable(),
              expected);
    EXPECT_EQ(clusteringRunners(*window), 1u);

    // Entries are taken in key order, whatever their keys.
    LuaValueMap named;
    named[LuaValue("b")] = slice(0, 44100);
    named[LuaValue("a")] = slice(44100, -1);
    LuaValueMap swapped;
    swapped[LuaValue(1.0)] = 300.0;
    swapped[LuaValue(2.0)] = 1000.0;
    EXPECT_EQ(call(*window, "smartClustering", sliceArguments(named, kClustering)).at(0).asTable(), swapped);
    EXPECT_TRUE(call(*window, "smartClustering", sliceArguments({}, kClustering)).at(0).asTable().empty());
}

TEST_F(SoundAnalysisProcs, CategoriesAreTheClassifiersScoresPerOutputAndSlice)
{
    auto window = makeGraphWindow();
    const LuaValueMap result =
        call(*window, "smartCategorize", sliceArguments(twoSlices(), kClassifier)).at(0).asTable();
    QIM::cSmartClassifier direct(std::make_shared<const std::vector<char>>([&] {
                                     std::vector<uint8_t> bytes;
                                     fGlobals->getRawResource(kDomain, kClassifier, true, bytes, true);
                                     return std::vector<char>(bytes.begin(), bytes.end());
                                 }()),
                                 false);
    const auto expected =
        direct.run(getAudioSampleFromDravelResource(kDomain, kSample, true, 0, -1, -1, -1), {{0, 44100}, {44100, -1}});
    ASSERT_EQ(result.size(), 2u);
    for (const char* output : {"a", "b"}) {
        const LuaValueMap& slices = result.at(LuaValue(output)).asTable();
        ASSERT_EQ(slices.size(), 2u) << output;
        for (size_t k = 0; k < 2; ++k) {
            const LuaValueMap& scores = slices.at(LuaValue(static_cast<double>(k + 1))).asTable();
            ASSERT_EQ(scores.size(), expected.at(output).at(k).size());
            for (const auto& [label, score] : expected.at(output).at(k))
                EXPECT_EQ(scores.at(LuaValue(label)).asNumber(), static_cast<double>(score)) << output << k << label;
        }
    }
    EXPECT_TRUE(call(*window, "smartCategorize", sliceArguments({}, kClassifier)).at(0).asTable().empty());
}

TEST_F(SoundAnalysisProcs, ScriptMistakesFailBeforeAnyModelIsLoaded)
{
    auto window = makeGraphWindow();
    LuaValueMap noStart;
    noStart[LuaValue(1.0)] = slice(0, 100);
    noStart[LuaValue(2.0)] = LuaValueMap{{LuaValue("sampleEndPos"), LuaValue(5.0)}};
    LuaValueMap noEnd;
    noEnd[LuaValue(1.0)] = LuaValueMap{{LuaValue("samplePos"), LuaValue(5.0)}};
    LuaValueMap textPosition;
    textPosition[LuaValue(1.0)] =
        LuaValueMap{{LuaValue("samplePos"), LuaValue("0")}, {LuaValue("sampleEndPos"), LuaValue(5.0)}};
    const std::string typeError = Diluculum::LuaTypeError("number", "string").what();
    struct Case
    {
        const char* name;
        LuaValueList args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"entry without samplePos", sliceArguments(noStart, kClustering), "map::at:  key not found"},
        {"entry without sampleEndPos", sliceArguments(noEnd, kClustering), "map::at:  key not found"},
        {"position that is text", sliceArguments(textPosition, kClustering), typeError},
        {"no model path", {kDomain, kSample, twoSlices(), kDomain}, "argument 5 is missing (4 given)"},
    };
    for (const char* proc : {"smartClustering", "smartCategorize"})
        for (const Case& c : cases) {
            const std::string error = failure(*window, proc, c.args);
            EXPECT_NE(error.find(c.error), std::string::npos) << proc << ", " << c.name << ": " << error;
        }
    // Huge and negative positions read nothing outside the signal.
    LuaValueMap wild;
    wild[LuaValue(1.0)] = slice(-1e12, 1e12);
    wild[LuaValue(2.0)] = slice(1e12, -1e12);
    EXPECT_EQ(call(*window, "smartClustering", sliceArguments(wild, kClustering)).at(0).asTable().size(), 2u);
    EXPECT_EQ(call(*window, "smartCategorize", sliceArguments(wild, kClassifier)).at(0).asTable().size(), 2u);
    EXPECT_EQ(clusteringRunners(*window), 1u);
}

} // namespace
} // namespace DravelTest
