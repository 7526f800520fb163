// Stack files read into multisamples against a real sample manager: the message of every malformed text, the
// header, option, layer, envelope, gain and slot rules, the channel codes, jumps and loops, and the alert of a slot
// without samples.

#include "platform/audio/KDSampler/RegisterDravelSampler.h"
#include "platform/audio/SampleManager/cAELoopedSample.h"
#include "platform/audio/SampleManager/cAERawSample.h"
#include "platform/audio/SampleManager/cAESplicedSample.h"
#include "platform/common/ZVExceptions.h"
#include "tests/platform/audio/SampleManager/StackRig.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/SamplerKit.h"
#include "tests/support/StackFileBuilder.h"
#include "tests/support/alloc/AllocationHook.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace StackTest;

// Ends every row, the last one included, with a newline, so an empty string in the list becomes an
// empty row and the row numbers quoted in error messages can be counted from the list.
std::string stackRows(const std::vector<std::string>& rows)
{
    std::string text;
    for (const std::string& row : rows)
        text += row + "\n";
    return text;
}

// A version 1 text of one layer whose slot section is the given rows.
std::string stackV1With(const std::vector<std::string>& slotRows, const std::string& values = "1\t10")
{
    // Six fixed rows come first, so the first entry of slotRows is row 7 of the text, the row the
    // slot messages name. The values row holds the layer count and the dynamic range separated by
    // a tab. The header of layer 1 is already written, so a caller that adds it again provokes the
    // duplicate layer message.
    std::vector<std::string> rows = {"Layers", values, "", "", "0", " --- Layer 1 ---"};
    rows.insert(rows.end(), slotRows.begin(), slotRows.end());
    return stackRows(rows);
}

// Turns the outcome of a parse into a string that can be compared. Only xZVFormatException is
// caught, so any other exception leaves the helper and fails the calling test. A slot whose
// samples are not found raises an alert rather than an exception and still gives "no error".
std::string stackErrorOf(const std::string& text, int format = 1, int keyOffset = 0)
{
    cStackAlerts alerts;
    const auto manager = managerWith({longName("CL")});
    try {
        scAEStack_createInstance("S", text, format, 16.0f, keyOffset, manager);
    } catch (const xZVFormatException& e) {
        return e.what();
    }
    return "no error";
}

// Parses with format 1 and the stack name "S", which is why that name shows up in expected alerts.
// Callers keep the returned pointer in a variable while they use the reference from asStack;
// chaining both calls is fine only within a single expression, where the temporary pointer still
// lives.
std::shared_ptr<iMultiSample> stackOf(const std::string& text, const std::shared_ptr<iAESampleManager>& manager,
                                      int keyOffset = 0)
{
    return scAEStack_createInstance("S", text, 1, 16.0f, keyOffset, manager);
}

TEST(StackFileMessages, EveryFaultGivesItsMessageAndTheCellItRead)
{
    const std::string name = longName("CL") + ".wav";
    // The empty rows fix the cell positions in the expected messages: a layer row appended to v2
    // is row 7, and one appended to v6 is row 9. In v6 the envelope point count is column 3, so
    // the first point takes columns 4 to 6 as time, value and curve.
    const std::string v2 = "Version 2\n\nLayers\n1\t10\n\n\n";
    const std::string v6 = "Version 6\n\n\n\nLayers\n1\t10\n\n\n";
    struct cCase
    {
        std::string text;
        std::string message;
        int format = 1;
    };
    // Slot rows read slot, jump frame, target slot, target frame, sample name. A jump needs all
    // its cells: "3 5" without a target is an invalid definition. A slot that targets itself is a
    // loop and must go back: from frame 5 to frame 5 is an invalid loop point, while frame 0 to
    // frame 0 is reported as a cycle. Layer 129 is refused even though the text declares 200
    // layers, so the declared count is not the sole limit.
    const std::vector<cCase> cases = {
        {stackV1With({}), "Invalid stack file", 2},
        {"Version 7\n", "Invalid stack file (S, unknown version 7)"},
        {"Version 4\n\n\n\nPitch 16\nLayers\n1\t10\n", "Invalid stack file (S, invalid pitch adjustment 16.000000)"},
        {"Version 4\n\n\n\nPitch 0\nLayers\n1\t10\n", "Invalid stack file (S, invalid pitch adjustment 0.000000)"},
        {"Version 4\n\n\n\nPitch -2.5\n", "Invalid stack file (S, invalid pitch adjustment -2.500000)"},
        {"Layers\nx\t10\n", "Invalid stack file (S, invalid / missing layer count column) (row 2, column 1)"},
        {"Layers\n", "Invalid stack file (S, invalid / missing layer count column) (row 2, column 1)"},
        {"Layers\n1\n", "Invalid stack file (S, invalid / missing dynamic range column) (row 2, column 2)"},
        {"Layers\n1\t1.5\n", "Invalid stack file (S, invalid / missing dynamic range column) (row 2, column 2)"},
        {"Layers\n0\t10\n", "Invalid stack file (S, no layers defined)"},
        {v2, "Invalid stack file (S, invalid / missing layer number column) (row 7, column 1)"},
        {v2 + "2\t5\n", "Invalid stack file (S, invalid layer 2)"},
        {v2 + "1\n", "Invalid stack file (S, invalid / missing VDR column) (row 7, column 2)"},
        {v6 + "1\t5\t1\n", "Invalid stack file (S, missing AmpEnv time) (row 9, column 4)"},
        {v6 + "1\t5\t1\t0.1\n", "Invalid stack file (S, Missing AmpEnv value) (row 9, column 5)"},
        {v6 + "1\t5\t1\t0.1\t100\n", "Invalid stack file (S, missing AmpEnv curve) (row 9, column 6)"},
        {stackV1With({" --- Layer 2 ---"}), "Invalid stack file (S, invalid layer 2)"},
        {stackV1With({"--- Layer 0 ---"}), "Invalid stack file (S, invalid layer 0)"},
        {stackV1With({" --- Layer 129 ---"}, "200\t10"), "Invalid stack file (S, invalid layer 129)"},
        {stackV1With({" --- Layer 1 ---"}), "Invalid stack file (S, duplicate layer 1)"},
        {stackV1With({"x"}), "Invalid stack file (S, invalid / missing slot column) (row 7, column 1)"},
        {stackV1With({"2001\t\t\t\t" + name}), "Invalid stack file (S, invalid slot 2001)"},
        {stackV1With({"-1\t\t\t\t" + name}), "Invalid stack file (S, invalid slot -1)"},
        {stackV1With({"0\t\t\t\t" + name, "0\t\t\t\t" + name}), "Invalid stack file (S, duplicate slot 0)"},
        {stackV1With({"3\t5\t\t\t" + name}), "Invalid stack file (S, slot 3 has invalid jump definition)"},
        {stackV1With({"3\t5\t-1\t0\t" + name}), "Invalid stack file (S, slot 3 has invalid jump definition)"},
        {stackV1With({"3\t5\t3\t5\t" + name}), "Invalid stack file (S, slot 3, invalid loop point)"},
        {stackV1With({"0"}), "Invalid stack file (S, invalid / missing sample file name) (row 7, column 5)"},
        {stackV1With({"0\t\t\t\tabc.wav"}), "Invalid stack file (S, sample name too short: abc)"},
        {stackV1With({}, "2\t10"), "Invalid stack file (S, missing layer 2)"},
        {stackV1With({"0\t0\t0\t0\t" + name}), "Invalid stack file format (S, contains cyclic jump references)"},
        {stackV1With({"0\t10\t5\t0\t" + name}), "Invalid stack file format (S, missing slot 5)"},
    };
    // The whole message is compared, so a change of wording, punctuation or cell position in the
    // reader has to be carried into the table.
    for (const cCase& c : cases)
        EXPECT_EQ(stackErrorOf(c.text, c.format), c.message) << c.text;
}

TEST(StackFileMessages, SampleNamesNeedTheLengthOfTheirShape)
{
    // The shortest name each shape accepts, and one character less; only the last extension goes.
    const std::vector<std::pair<std::string, bool>> names = {
        {std::string(24, 'a') + "CL", true}, {std::string(25, 'a'), false}, {"abcdefghijklm_opqr", true},
        {"abcdefghijklm_opq", false},        {"ab-defghijklmnopqCL", true}, {"ab-defghijklmnopqC", false},
        {"ab--efghijklm_opqrs", true},       {"ab--efghijklm_opqr", false}, {"abc.defghijklmnopqrstuvwxCL", true},
        {"abcdefghijklmnopqr.stu", false},
    };
    // The table puts the minimum at 26 characters for a plain name, 18 with an underscore at index
    // 13 and 19 with a dash at index 2. A name with both needs 19, so the dash decides.
    // "abcdefghijklmnopqr.stu" keeps its inner dot once ".wav" is gone and is judged as a plain
    // name of 22 characters, which is too short.
    for (const auto& [sample, accepted] : names) {
        const std::string error = stackErrorOf(stackV1With({"0\t\t\t\t" + sample + ".wav"}));
        // An accepted name need not exist in the manager: this checks the length rule alone. The
        // message quotes the name without its last extension.
        EXPECT_EQ(error, accepted ? "no error" : "Invalid stack file (S, sample name too short: " + sample + ")")
            << sample;
    }
}

TEST(StackFileHeader, VersionOneHasNoVersionRowAndSplitsTheRangeOverItsLayers)
{
    // A first row that is not a version row makes the text version 1, whatever that row says. With
    // no layer rows to give a range per layer, the 10 of the values row is divided by the 3
    // layers, about 3.33 each, while the stack itself still reports 10.
    const std::string text =
        stackRows({"anything", "3\t10", "", "", "", " --- Layer 1 ---", " --- Layer 2 ---", " --- Layer 3 ---"});
    const std::shared_ptr<iMultiSample> stackHeld = stackOf(text, managerWith({}));
    scAEStack& stack = asStack(stackHeld);
    ASSERT_EQ(stack.GetLayerCount(), 3);
    EXPECT_EQ(stack.GetDynamicRange(), 10.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(stack.GetLayer(k).GetVelocityDynamicRange(), 10.0f / 3.0f);
}

TEST(StackFileHeader, OptionsInAnyOrderUnknownOnesSkippedAndAnEmptyRowEndsThem)
{
    // With a key offset of 2, Key2Gain -1.5 adds -3 dB to every channel. Channel 0 has -6 dB
    // written and ends at -9 dB; channel 8 has no written gain, counts as 0 dB and ends at -3 dB.
    DravelTest::cStackDescription d;
    d.fVersion = 4;
    d.fOptions = {"Key2Gain -1.5", "Colour red", "Pitch 1.25", "Key2Pitch 0"};
    d.fLayers.resize(1);
    d.fGainsDb = {-6.0};
    const auto manager = managerWith({});
    // Both ways of ending the options must give the same stack, with and without the empty row.
    for (const bool emptyRow : {false, true}) {
        d.fEmptyRowEndsOptions = emptyRow;
        const std::shared_ptr<iMultiSample> stackHeld = stackOf(DravelTest::stackText(d), manager, 2);
        scAEStack& stack = asStack(stackHeld);
        EXPECT_EQ(stack.GetPitchAdjust(), 1.25); // no pitch tracking
        EXPECT_NEAR(stack.GetChannelGains()[0], std::pow(10.0, -9.0 / 20.0), 1e-6) << emptyRow;
        EXPECT_NEAR(stack.GetChannelGains()[8], std::pow(10.0, -3.0 / 20.0), 1e-6) << emptyRow;
    }
}

TEST(StackFileHeader, KeyOffsetTracksPitchAndGain)
{
    struct cCase
    {
        std::vector<std::string> options;
        int keyOffset;
        double pitch;
        double gainDb;
    };
    // The pitch is the Pitch factor times 2^(Key2Pitch * offset / 12), both options being 1 when
    // absent. For "Key2Pitch 0.5", "Pitch 3" and offset 24 that is 3 * 2^1 = 6. The gain in dB is
    // Key2Gain times the offset, so an offset of 0 leaves it alone and an offset of 2 at -1.5
    // gives -3 dB.
    const std::vector<cCase> cases = {
        {{}, 12, 2.0, 0.0},
        {{"Key2Pitch 1"}, -12, 0.5, 0.0},
        {{"Key2Pitch 0"}, 12, 1.0, 0.0},
        {{"Key2Pitch 0.5", "Pitch 3"}, 24, 6.0, 0.0},
        {{"Key2Gain -1.5"}, 0, 1.0, 0.0},
        {{"Key2Gain -1.5", "Key2Pitch 0"}, 2, 1.0, -3.0},
    };
    const auto manager = managerWith({});
    for (const cCase& c : cases) {
        DravelTest::cStackDescription d;
        d.fVersion = 5;
        d.fOptions = c.options;
        d.fLayers.resize(1);
        const std::shared_ptr<iMultiSample> stackHeld = stackOf(DravelTest::stackText(d), manager, c.keyOffset);
        scAEStack& stack = asStack(stackHeld);
        // The tolerance scales with the expected pitch, so it is relative: 6e-6 at a pitch of 6.
        EXPECT_NEAR(stack.GetPitchAdjust(), c.pitch, 1e-6 * c.pitch) << c.keyOffset;
        for (float gain : stack.GetChannelGains())
            EXPECT_NEAR(gain, std::pow(10.0, c.gainDb / 20.0), 1e-6) << c.keyOffset;
    }
    // Tracking that reaches the bound fails as a written factor would.
    DravelTest::cStackDescription d;
    d.fVersion = 4;
    // The range check applies to the tracked factor: 8 is valid as written, but an octave up makes
    // it 8 * 2 = 16, and the upper bound itself is refused.
    d.fOptions = {"Pitch 8"};
    d.fLayers.resize(1);
    EXPECT_EQ(stackErrorOf(DravelTest::stackText(d), 1, 12),
              "Invalid stack file (S, invalid pitch adjustment 16.000000)");
    // Versions without options still track the key by a semitone per semitone.
    d.fVersion = 3;
    // The description still carries "Pitch 8", yet the version 3 stack must come out at 2^(7/12),
    // about 1.498, so the option has no effect there.
    EXPECT_NEAR(asStack(stackOf(DravelTest::stackText(d), manager, 7)).GetPitchAdjust(), std::exp2(7.0 / 12.0), 1e-6);
}

TEST(StackFileLayers, UpperVelocitiesSplitTheRangeEvenly)
{
    const auto manager = managerWith({});
    // Layer k of n ends at (k + 1) * 128 / n - 1 in integer arithmetic. For three layers that is
    // 42 - 1 = 41, 85 - 1 = 84 and 128 - 1 = 127; the last layer reaches 127 for every count, so
    // no velocity is left without a layer.
    for (const auto& [count, uppers] :
         std::vector<std::pair<int, std::vector<int>>>{{1, {127}}, {3, {41, 84, 127}}, {4, {31, 63, 95, 127}}}) {
        DravelTest::cStackDescription d;
        d.fLayers.resize(static_cast<size_t>(count));
        const std::shared_ptr<iMultiSample> stackHeld = stackOf(DravelTest::stackText(d), manager);
        scAEStack& stack = asStack(stackHeld);
        std::vector<int> got;
        for (int k = 0; k < stack.GetLayerCount(); ++k)
            got.push_back(stack.GetLayer(k).GetUpperVelocity());
        EXPECT_EQ(got, uppers);
    }
}

TEST(StackFileLayers, EnvelopesKeepTheFirstElevenPointsAndTheLast)
{
    DravelTest::cStackDescription d;
    d.fLayers.resize(1);
    std::vector<cAEEnvPoint> kept;
    for (int k = 0; k < 15; ++k) {
        // Point 13 is the loudest but not kept: the peak and the curve come from the kept ones.
        const DravelTest::cStackPoint point{0.01f * float(k + 1), k == 12 ? 900 : 400 - 10 * k, k % 2 ? 0.25 : 0.75};
        d.fLayers[0].fPoints.push_back(point);
        // Mirrors the rule under test: of 15 points, indices 0 to 10 and index 14 stay, 12 in all.
        // Curves are stored in thousandths, so 0.25 becomes 250 and 0.75 becomes 750.
        if (k < 11 || k == 14)
            kept.push_back({point.fTime, int16_t(point.fValue), int16_t(point.fCurve * 1000.0 + 0.5)});
    }
    const std::shared_ptr<iMultiSample> stackHeld = stackOf(DravelTest::stackText(d), managerWith({}));
    scAEStack& stack = asStack(stackHeld);
    cAEStackLayer& layer = stack.GetLayer(0);
    ASSERT_EQ(layer.GetEnvPointCount(), 12);
    // A layer built directly from the kept points serves as the yardstick, so the test does not
    // have to restate the interpolation between points.
    cAEStackLayer reference(127, 6.0f, {}, kept);
    EXPECT_EQ(layer.GetPeakAmpEnvdB(), reference.GetPeakAmpEnvdB());
    // Values are tenths of a dB: the loudest kept point is the first, 400, which gives 40 dB less
    // the fixed offset. Taking the dropped 900 into account would give 90 instead.
    EXPECT_FLOAT_EQ(layer.GetPeakAmpEnvdB(), 40.0f - 90.28511f);
    // The last two kept points lie at 0.11 and 0.15. The times 0.115, 0.13 and 0.145 fall in that
    // gap, where the dropped points would have bent the curve; 0.2 and 0.35 lie beyond the last
    // point.
    for (float t : {0.005f, 0.05f, 0.115f, 0.13f, 0.145f, 0.2f, 0.35f})
        EXPECT_EQ(layer.SampleAmpEnvRMSdB(t), reference.SampleAmpEnvRMSdB(t)) << t;
}

TEST(StackFileLayers, EnvelopeCountsAndValuesAsStored)
{
    // Counts of 0 and below keep no points; values and curves keep their low 16 bits.
    const std::string v6 = "Version 6\n\n\n\nLayers\n1\t10\n\n\n";
    const auto manager = managerWith({});
    // The time, value and curve cells after the count are present but must be ignored. Without
    // points the peak is the marker value -999, not a level worked out from an envelope.
    for (const char* count : {"0", "-3"}) {
        const std::shared_ptr<iMultiSample> layerHeld =
            stackOf(v6 + "1\t5\t" + std::string(count) + "\t0.1\t1\t1\n\n\n0\n --- Layer 1 ---\n", manager);
        cAEStackLayer& layer = asStack(layerHeld).GetLayer(0);
        EXPECT_EQ(layer.GetEnvPointCount(), 0);
        EXPECT_EQ(layer.GetPeakAmpEnvdB(), -999.0f);
    }
    // 65636 is 65536 + 100 and is stored as 100. The curve -0.25 becomes -250 + 0.5 = -249.5,
    // which truncates toward zero to -249. 1e300 is far outside every integer type, and the
    // expected stored curve is 0.
    const std::shared_ptr<iMultiSample> layerHeld =
        stackOf(v6 + "1\t5\t2\t0.1\t65636\t-0.25\t0.2\t-5\t1e300\n\n\n0\n --- Layer 1 ---\n", manager);
    cAEStackLayer& layer = asStack(layerHeld).GetLayer(0);
    ASSERT_EQ(layer.GetEnvPointCount(), 2);
    EXPECT_EQ(layer.GetEnvPoint(0).fValue, 100);
    EXPECT_EQ(layer.GetEnvPoint(0).fCurve, -249);
    EXPECT_EQ(layer.GetEnvPoint(1).fValue, -5);
    EXPECT_EQ(layer.GetEnvPoint(1).fCurve, 0);
    EXPECT_FLOAT_EQ(layer.GetPeakAmpEnvdB(), 10.0f - 90.28511f);
}

TEST(StackFileLayers, AHugeLayerCountEndsInItsMessageWithASmallAllocation)
{
    const auto manager = managerWith({});
    // Each text announces a billion layers or points but ends early, so the reader must run into
    // the first absent one. In the last case the single point fills columns 4 to 6 and the next
    // time is missed at column 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {stackV1With({}, "1000000000\t10"), "Invalid stack file (S, missing layer 2)"},
        {"Version 2\n\nLayers\n1000000000\t10\n\n\n1000000000\t3\n",
         "Invalid stack file (S, invalid / missing layer number column) (row 8, column 1)"},
        {"Version 6\n\n\n\nLayers\n1\t10\n\n\n1\t5\t1000000000\t0.1\t1\t1\n",
         "Invalid stack file (S, missing AmpEnv time) (row 9, column 7)"},
    };
    cStackAlerts alerts;
    for (const auto& [text, message] : cases) {
        DravelTest::cAllocationTally tally;
        std::string error;
        {
            // The count covers just the parse. The manager is built before it, and the assertions
            // run after the scope closes, so their allocations cannot blur the tally.
            DravelTest::cScopedAllocationCount count(tally);
            try {
                stackOf(text, manager);
            } catch (const xZVFormatException& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, message);
        // The limit of 1 MiB would be broken by any storage sized up front from the announced
        // billion.
        EXPECT_LT(tally.fLargestAllocation.load(), 1 << 20) << message;
    }
}

TEST(StackFileSlots, ChannelCodesOfTheThreeNameShapes)
{
    using tNamer = std::string (*)(const std::string&, const std::string&);
    for (const tNamer namer : {&longName, &underscoreName, &dashName}) {
        // Builds names that differ in the channel code alone, so the same checks run over all
        // three shapes.
        const auto n = [namer](const char* code) { return namer(code, "A"); };
        // The named codes win over the numbered ones; a channel without either stays empty.
        const auto manager = managerWith({n("CL"), n("00"), n("01"), n("RM"), n("03"), n("05"), n("08"), n("09")});
        // No sample carries the code "XY": the code in the stack's file name is a placeholder that
        // gets replaced by the code of each channel in turn.
        const std::shared_ptr<iMultiSample> stackHeld = stackOf(stackV1With({"0\t\t\t\t" + n("XY") + ".wav"}), manager);
        scAEStack& stack = asStack(stackHeld);
        // Channel 0 takes CL although 00 exists; channel 1 has no OH and falls back to 01.
        // Channels 4, 6 and 7 have no sample and stay empty. Code 09 belongs to no channel, since
        // they end at 08.
        const std::array<std::string, 9> expected = {n("CL"), n("01"), n("RM"), n("03"), "", n("05"), "", "", n("08")};
        EXPECT_EQ(manager.channelNames(*stack.GetLayer(0).GetAlt(0)), expected) << n("");
        // Found without regard to letter case, under the name the manager knows.
        const auto lower = managerWith({n("oh")});
        const std::shared_ptr<iMultiSample> otherHeld = stackOf(stackV1With({"0\t\t\t\t" + n("..") + ".WAV"}), lower);
        scAEStack& other = asStack(otherHeld);
        EXPECT_EQ(lower.channelNames(*other.GetLayer(0).GetAlt(0))[1], n("oh"));
    }
}

TEST(StackFileSlots, JumpsAndLoopsLinkDerivedSuppliers)
{
    cStackAlerts alerts;
    const auto manager = managerWith(
        {longName("CL", "A"), longName("OH", "A"), longName("CL", "B"), longName("CL", "C"), longName("RM", "C")});
    const std::string a = longName("XX", "A") + ".wav";
    const std::string b = longName("XX", "B") + ".wav";
    const std::string c = longName("XX", "C") + ".wav";
    // Slots 0 and 1 jump to slot 7 alike; slot 2 plays plainly; slot 3 loops; slot 4 jumps at its first frame
    // to a loop.
    const std::string text = stackV1With({"0\t100\t7\t20\t" + a, "1\t100\t7\t20\t" + a, "2\t\t\t\t" + c,
                                          "3\t9\t3\t4\t" + c, "4\t0\t3\t2\t" + b, "7\t\t\t\t" + b});
    const std::shared_ptr<iMultiSample> stackHeld = stackOf(text, manager);
    scAEStack& stack = asStack(stackHeld);
    cAEStackLayer& layer = stack.GetLayer(0);
    ASSERT_EQ(layer.GetAltCount(), 6);
    // In these names "x->y" is a splice from one sample into another and "x|4..9" a loop that
    // returns from frame 9 to frame 4. The index is the position in the layer, not the slot
    // number, so slot 7 is at index 5.
    const auto names = [&](unsigned i) { return manager.channelNames(*layer.GetAlt(i)); };
    const std::string ca = longName("CL", "A"), oa = longName("OH", "A"), cb = longName("CL", "B");
    const std::string cc = longName("CL", "C"), rc = longName("RM", "C");
    // The overhead of slot 0 has no counterpart in slot 7: it keeps its own sample.
    EXPECT_EQ(names(0), (std::array<std::string, 9>{ca + "->" + cb, oa}));
    // Equal jumps share one supplier: the pointers are compared, not just the names, so building a
    // second splice for slot 1 would fail here.
    EXPECT_EQ(layer.GetAlt(0)->fChannels[0], layer.GetAlt(1)->fChannels[0]);
    EXPECT_NE(dynamic_cast<cAESplicedSample*>(layer.GetAlt(0)->fChannels[0]), nullptr);
    EXPECT_NE(dynamic_cast<cAERawSample*>(layer.GetAlt(0)->fChannels[1]), nullptr);
    EXPECT_EQ(names(2), (std::array<std::string, 9>{cc, "", rc}));
    EXPECT_NE(dynamic_cast<cAERawSample*>(layer.GetAlt(2)->fChannels[0]), nullptr);
    EXPECT_EQ(names(3), (std::array<std::string, 9>{cc + "|4..9", "", rc + "|4..9"}));
    EXPECT_NE(dynamic_cast<cAELoopedSample*>(layer.GetAlt(3)->fChannels[2]), nullptr);
    // Slot 4 splices into the looped form of slot 3, not its raw sample. Slot 3 also has a room
    // channel, but the B take has none to jump from, so channel 2 stays empty.
    EXPECT_EQ(names(4), (std::array<std::string, 9>{cb + "->" + cc + "|4..9"}));
    EXPECT_EQ(names(5), (std::array<std::string, 9>{cb}));
    EXPECT_TRUE(alerts.fPresenter->messages.empty());
}

TEST(StackFileSlots, LayersTakeTheirSlotsInRowOrder)
{
    const auto manager = managerWith({longName("CL", "A"), longName("CL", "B"), longName("CL", "C")});
    const auto row = [](int slot, const char* tag) {
        return std::to_string(slot) + "\t\t\t\t" + longName("XX", tag) + ".qvac";
    };
    // Layer 2 comes before layer 1, its slots are numbered 9, 2, 5, and an empty row and a comment
    // row interrupt them. None of this may end the layer or reorder it, and layer 1 stays valid
    // without slots.
    const std::string text = stackRows({"Layers", "2\t10", "", "", "", " --- Layer 2 ---", row(9, "A"), row(2, "B"), "",
                                        "// a comment", row(5, "C"), " --- Layer 1 ---"});
    const std::shared_ptr<iMultiSample> stackHeld = stackOf(text, manager);
    scAEStack& stack = asStack(stackHeld);
    EXPECT_EQ(stack.GetLayer(0).GetAltCount(), 0);
    cAEStackLayer& top = stack.GetLayer(1);
    ASSERT_EQ(top.GetAltCount(), 3);
    EXPECT_EQ(manager.channelNames(*top.GetAlt(0))[0], longName("CL", "A"));
    EXPECT_EQ(manager.channelNames(*top.GetAlt(1))[0], longName("CL", "B"));
    EXPECT_EQ(manager.channelNames(*top.GetAlt(2))[0], longName("CL", "C"));
}

TEST(StackFileSlots, ASlotWithoutSamplesAlertsNamingTheStackAndIsKept)
{
    cStackAlerts alerts;
    const auto manager = managerWith({longName("CL")});
    const std::shared_ptr<iMultiSample> sample = stackOf(
        stackV1With({"0\t\t\t\t" + longName("XX", "Z") + ".wav", "1\t\t\t\t" + longName("XX") + ".wav"}), manager);
    // Exactly one alert is expected: slot 0 finds nothing, slot 1 finds its close sample.
    EXPECT_EQ(alerts.fPresenter->messages, std::vector<std::string>{"Error in stack (no sample found) S"});
    // Raising the alert must not leave stack alerts switched off for later stacks.
    EXPECT_TRUE(stackAlertsEnabled());
    cAEStackLayer& layer = asStack(sample).GetLayer(0);
    // The silent slot keeps its place as an alternative with nine empty channels; dropping it
    // would shift the slots after it.
    ASSERT_EQ(layer.GetAltCount(), 2);
    EXPECT_EQ(manager.channelNames(*layer.GetAlt(0)), (std::array<std::string, 9>{}));
}

TEST(StackFileRoundTrip, RandomDescriptionsOfEveryVersionReadBackAsWritten)
{
    cStackAlerts alerts;
    std::vector<std::string> samples;
    // Every tag has a sample for all nine channels, so each random slot resolves completely and
    // the closing check for no alerts holds.
    for (const char* tag : {"A", "B", "C", "D"})
        for (const char* code : {"CL", "OH", "RM", "03", "04", "05", "06", "07", "08"})
            samples.push_back(longName(code, tag));
    const auto manager = managerWith(samples);
    std::mt19937 random(124);
    // Gives 0 to n - 1, so n must be positive. With the fixed seed the raw draws repeat from run
    // to run, and a failing round can be reproduced.
    const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 60; ++round) {
        DravelTest::cStackDescription d;
        d.fVersion = 1 + round % 6;
        d.fDynamicRange = 10 + below(40);
        d.fLayers.resize(static_cast<size_t>(1 + below(5)));
        int slot = 0;
        for (DravelTest::cStackLayer& layer : d.fLayers) {
            layer.fVelocityDynamicRange = 0.5 * below(30);
            // Draws up to 13 points, one more than a layer keeps, so the thinning rule is met too.
            // The steps of 0.01 exceed the random 0 to 0.008, which keeps the times rising.
            for (int k = below(14); k > 0; --k)
                layer.fPoints.push_back({0.01f * float(layer.fPoints.size() + 1) + 0.001f * float(below(9)), below(900),
                                         0.001 * below(1500)});
            for (int k = below(4); k > 0; --k) {
                const std::string sample = longName("XX", std::string(1, char('A' + below(4)))) + ".qvac";
                // Numbers run on across layers, so the target number + 1 of a jump can lie in the
                // next layer. Loops start below 50 and end at 60, so their loop point is always
                // valid.
                const int number = slot++;
                const int kind = below(3);
                layer.fSlots.push_back(
                    kind == 0   ? DravelTest::cStackSlot::plain(number, sample)
                    : kind == 1 ? DravelTest::cStackSlot::loop(number, sample, below(50), 60)
                                : DravelTest::cStackSlot::jump(number, sample, 1 + below(100), number + 1, below(100)));
            }
        }
        // Jumps lead to the slot after them: the last one of the file must not jump.
        for (auto layer = d.fLayers.rbegin(); layer != d.fLayers.rend(); ++layer)
            if (!layer->fSlots.empty()) {
                // A jump from the last slot would name a slot that does not exist and the text
                // would be refused. A loop targets itself and may stay; the reverse walk passes
                // over trailing layers without slots.
                DravelTest::cStackSlot& last = layer->fSlots.back();
                if (last.fTarget != last.fNumber)
                    last = DravelTest::cStackSlot::plain(last.fNumber, last.fSample);
                break;
            }
        for (int c = below(10); c > 0; --c)
            d.fGainsDb.push_back(0.5 * below(24) - 6.0);
        SCOPED_TRACE(DravelTest::stackText(d));
        const std::shared_ptr<iMultiSample> stackHeld = stackOf(DravelTest::stackText(d), manager);
        scAEStack& stack = asStack(stackHeld);

        // What a reader must make of the description.
        const int count = static_cast<int>(d.fLayers.size());
        EXPECT_EQ(stack.GetDynamicRange(), float(d.fDynamicRange));
        for (int c = 0; c < 9; ++c) {
            const double db = c < int(d.fGainsDb.size()) ? d.fGainsDb[size_t(c)] : 0.0;
            EXPECT_NEAR(stack.GetChannelGains()[size_t(c)], std::pow(10.0, db / 20.0), 1e-5);
        }
        // Gives the sample name expected for a channel: CL, OH and RM for the first three, then 03
        // to 08. The tag is recovered from index 23 of the long name.
        const auto expected = DravelTest::stackExpectedChannels(d, [](const std::string& sample, int c) {
            const char* named[] = {"CL", "OH", "RM"};
            return longName(c < 3 ? named[c] : "0" + std::to_string(c), std::string(1, sample[23]));
        });
        ASSERT_EQ(stack.GetLayerCount(), count);
        for (int k = 0; k < count; ++k) {
            const DravelTest::cStackLayer& want = d.fLayers[size_t(k)];
            cAEStackLayer& layer = stack.GetLayer(k);
            EXPECT_EQ(layer.GetUpperVelocity(), (k + 1) * 128 / count - 1);
            EXPECT_EQ(layer.GetVelocityDynamicRange(),
                      d.fVersion == 1 ? float(d.fDynamicRange) / float(count) : float(want.fVelocityDynamicRange));
            // Points are expected from version 6 alone; for older versions the description may
            // hold them, but the layer must have none.
            const size_t points = d.fVersion == 6 ? std::min<size_t>(want.fPoints.size(), 12) : 0;
            ASSERT_EQ(size_t(layer.GetEnvPointCount()), points);
            for (size_t p = 0; p < points; ++p) {
                // Stored index 11 stands for the last written point. With 13 points it is source
                // index 12, and source index 11 is the one dropped; with 12 or fewer the two
                // indices agree.
                const DravelTest::cStackPoint& point = want.fPoints[p < 11 ? p : want.fPoints.size() - 1];
                EXPECT_EQ(layer.GetEnvPoint(int(p)).fTime, point.fTime);
                EXPECT_EQ(layer.GetEnvPoint(int(p)).fValue, point.fValue);
                EXPECT_EQ(layer.GetEnvPoint(int(p)).fCurve, int16_t(point.fCurve * 1000.0 + 0.5));
            }
            ASSERT_EQ(layer.GetAltCount(), int(want.fSlots.size()));
            for (int a = 0; a < layer.GetAltCount(); ++a)
                EXPECT_EQ(manager.channelNames(*layer.GetAlt(unsigned(a))), expected[size_t(k)][size_t(a)]);
        }
    }
    EXPECT_TRUE(alerts.fPresenter->messages.empty());
}

class StackKitGlobals : public DravelTest::cGlobalsFixture
{};

// The sign changes of a channel's first frames: twice its frequency over that time, whatever the noise adds.
int stackKitCrossings(iAESampleDataSupplier& supplier, int frames)
{
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    // A short read would leave zeros at the end and lower the count, so the full length is
    // required first.
    EXPECT_EQ(supplier.ReadStereo(0, frames, left.data(), right.data()), frames);
    int crossings = 0;
    for (size_t n = 1; n < left.size(); ++n)
        crossings += (left[n - 1] < 0.0f) != (left[n] < 0.0f);
    return crossings;
}

TEST_F(StackKitGlobals, TheScanBuildsEveryStackOfTheKitOverTheRunningLoader)
{
    cStackAlerts alerts;
    const DravelTest::cSamplerKit kit;
    // The files have to be on disk and the sampler registered before the scan, which reads the
    // stacks from there.
    kit.writeTo(pathOf("app", "kits"));
    registerDravelSampler();
    const pDravelGlobals globals = getDravelGlobals();
    globals->scanKitPieceInfo({"app"});
    const std::shared_ptr<iAESampleManager> manager = globals->getSampleManager();
    auto* loader = dynamic_cast<scAESampleManager*>(manager.get());
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->isRunning());
    for (const DravelTest::cSamplerKitStack& stack : kit.fStacks) {
        SCOPED_TRACE(stack.fFileName);
        const std::shared_ptr<iMultiSample> sample =
            globals->getKitPieceInfo(stack.fKitPiece, globals->strokeTypeNameToId(stack.fStroke));
        ASSERT_NE(dynamic_cast<scAEStack*>(sample.get()), nullptr);
        scAEStack& built = asStack(sample);
        // Works out the names independently of the reader, then asks the manager for the name it
        // holds. A channel the kit has no sample for gives an empty string before FindSample is
        // reached, matching the empty string used below for a null channel.
        const auto expected = DravelTest::stackExpectedChannels(stack.fDescription, [&](const std::string& s, int c) {
            const std::string name = kit.sampleOf(s, c);
            return name.empty() ? std::string() : manager->FindSample(name)->GetName();
        });
        ASSERT_EQ(built.GetLayerCount(), static_cast<int>(expected.size()));
        for (int k = 0; k < built.GetLayerCount(); ++k) {
            cAEStackLayer& layer = built.GetLayer(k);
            ASSERT_EQ(layer.GetAltCount(), static_cast<int>(expected[size_t(k)].size()));
            for (int a = 0; a < layer.GetAltCount(); ++a)
                for (size_t c = 0; c < 9; ++c) {
                    iAESampleDataSupplier* channel = layer.GetAlt(unsigned(a))->fChannels[c];
                    EXPECT_EQ(channel ? channel->GetName() : "", expected[size_t(k)][size_t(a)][c]);
                }
        }
    }

    // The two jumping takes of the kick share their splices; its close and room channels ring at their own pitch.
    scAEStack& kick = asStack(globals->getKitPieceInfo(100, 36));
    cAEStackLayer& loud = kick.GetLayer(1);
    for (size_t c = 0; c < 9; ++c) {
        EXPECT_NE(dynamic_cast<cAESplicedSample*>(loud.GetAlt(0)->fChannels[c]), nullptr);
        EXPECT_EQ(loud.GetAlt(0)->fChannels[c], loud.GetAlt(1)->fChannels[c]);
    }
    for (size_t c = 0; c < 9; ++c) {
        // A tone crosses zero twice per period: 100 Hz would give 2 * 100 * 2048 / 44100, about
        // 9.3 crossings, with 10 percent allowed either way.
        const float expectedCrossings = 2.0f * DravelTest::cSamplerKit::channelFrequency(int(c)) * 2048.0f / 44100.0f;
        EXPECT_NEAR(stackKitCrossings(*kick.GetLayer(0).GetAlt(0)->fChannels[c], 2048), expectedCrossings,
                    0.1f * expectedCrossings)
            << c;
    }
    // A shifted instance of the kick, made for a note the kit did not sample.
    EXPECT_NEAR(globals->getKitPieceInfo(100, 48)->GetPitchAdjust(), 2.0, 1e-6);

    // The loader brings every qvac sample of the kick in.
    kick.UpdateSampleUsageCount(1, nullptr);
    kick.TouchSamples(kAELoadKitStarts, 0, cAELoadJob::kAEAllClusters, nullptr);
    int preloaded = 0, complete = 0, total = 0;
    EXPECT_TRUE(SampleManagerTest::eventually([&] {
        // The loader works in the background, so progress is polled. The totals live outside the
        // lambda and are not reset between polls, which means each call has to overwrite them
        // rather than add.
        kick.CalcLoadingProgress(preloaded, complete, total, nullptr, false);
        return complete == total;
    }));
    // Needed beside the wait: with nothing to load, complete and total would both be 0 and the
    // wait would succeed at once. The 45 samples are five sets of nine channels.
    EXPECT_EQ(total, 5 * 9);
    kick.UpdateSampleUsageCount(-1, nullptr);
    EXPECT_TRUE(alerts.fPresenter->messages.empty());
}

} // namespace
