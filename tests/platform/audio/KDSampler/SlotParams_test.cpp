// A kit-piece slot's parameters over a real store: the model values one slot registers, what each value turns
// into, the routing text, and the kit-piece switch with its usage counts as the GUI side carries it out.

#include "platform/audio/KDSampler/cAEKPSlotParams.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cMetaData.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/sampler/KitPieceSlotDoubles.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Block;
using DravelTest::cRecordingMultiSample;

namespace {

// One slot "Kick" with channel pairs OH and Room, as the keymap's slot header names them.
const char* const kSlotParamsGolden = R"(
kd_Kick_KPSelection 0
kd_Kick_ReleaseKPSelection 0
kd_Kick_ReleaseKPGain 0.5
kd_Kick_PedalDownKPSelection 0
kd_Kick_PedalDownKPGain 0.5
kd_Kick_NoisesKPSelection 0
kd_Kick_NoisesKPGain 0.5
kd_Kick_Solo 0
kd_Kick_Mute 0
kd_Kick_Level 0.7579823
kd_Kick_MicBalance 0.5
kd_Kick_EnvFiltersEnable 0
kd_Kick_ResponseEnable 0
kd_Kick_Pitch_Enable 0
kd_Kick_Pitch_Semitones 0
kd_Kick_Pitch_Course 0.5
kd_Kick_Pitch_OHRoomOffset 0.5
kd_Kick_PitchEnv_Enable 1
kd_Kick_PitchEnv_OffsetLevel 0.5
kd_Kick_PitchEnv_Hold 0
kd_Kick_PitchEnv_Release 0
kd_Kick_PitchEnv_VelSens 0
kd_Kick_PitchEnv_Curve 0.0311228
kd_Kick_AmpEnv_Enable 0
kd_Kick_AmpEnv_Attack 0
kd_Kick_AmpEnv_AttackCurve 0.5
kd_Kick_AmpEnv_AttackLevel 1
kd_Kick_AmpEnv_Decay 0
kd_Kick_AmpEnv_DecayCurve 0.0311228
kd_Kick_AmpEnv_DecayLevel 1
kd_Kick_AmpEnv_SustainHold 1
kd_Kick_AmpEnv_SustainCurve 0.5
kd_Kick_AmpEnv_SustainLevel 1
kd_Kick_AmpEnv_Release 1
kd_Kick_AmpEnv_ReleaseCurve 0.0311228
kd_Kick_AmpEnv_ReleaseLevel 0
kd_Kick_AmpEnv_Vel2Attack 0
kd_Kick_Key2Volume 0.5
kd_Kick_Filter_Enable 0
kd_Kick_Filter_Type 0
kd_Kick_Filter_Cutoff 0.5
kd_Kick_Filter_XMod2Cutoff 0.5
kd_Kick_Filter_Key2Cutoff 0.5
kd_Kick_Filter_Vel2Cutoff 0.5
kd_Kick_Filter_Resonance 0
kd_Kick_Filter_Drive 0
kd_Kick_FilterEnv_Enable 1
kd_Kick_FilterEnv_Amount 0.5
kd_Kick_FilterEnv_StartLevel 0.5
kd_Kick_FilterEnv_Attack 0
kd_Kick_FilterEnv_AttackCurve 0.5
kd_Kick_FilterEnv_AttackLevel 1
kd_Kick_FilterEnv_Decay 0.5
kd_Kick_FilterEnv_DecayCurve 0.0311228
kd_Kick_FilterEnv_DecayLevel 0.5
kd_Kick_FilterEnv_SustainHold 1
kd_Kick_FilterEnv_SustainCurve 0.5
kd_Kick_FilterEnv_SustainLevel 0.5
kd_Kick_FilterEnv_Release 1
kd_Kick_FilterEnv_ReleaseCurve 0.0311228
kd_Kick_FilterEnv_ReleaseLevel 0
kd_Kick_FilterEnv_Vel2Amount 0
kd_Kick_FilterEnv_Vel2Attack 0
kd_Kick_FilterHiLo_Enable 0
kd_Kick_FilterHiLo_LoFreq 0
kd_Kick_FilterHiLo_HiFreq 1
kd_Kick_NoteOffMode 0
kd_Kick_MuteTime 0.06
kd_Kick_HalfMuteTime 0.24
kd_Kick_LongerCrossFadeForStrongLowKeys 0
kd_Kick_AmpByVelMin 0
kd_Kick_AmpByVelMax 1
kd_Kick_AmpByVelCurve 0.5
kd_Kick_LayerByVelMin 0
kd_Kick_LayerByVelMax 1
kd_Kick_LayerByVelCurve 0.5
kd_Kick_ChannelMixer ""
kd_Kick_RateShift 0.5
kd_Kick_NoteTranspose 0
kd_Kick_DisableReleaseFromKey 128
kd_Kick_NoteRangeLow 0
kd_Kick_NoteRangeHigh 127
kd_Kick_SoftPedalAmount 0.5
kd_Kick_TrigStyle 0
kd_Kick_UseAlts 1
kd_Kick_EQ_Enable 0
kd_Kick_EQ_Band1_Freq 0
kd_Kick_EQ_Band1_Gain 0.5
kd_Kick_EQ_Band1_Q 0.7
kd_Kick_EQ_Band2_Freq 0
kd_Kick_EQ_Band2_Gain 0.5
kd_Kick_EQ_Band2_Q 0.7
kd_Kick_EQ_Band3_Freq 0
kd_Kick_EQ_Band3_Gain 0.5
kd_Kick_EQ_Band3_Q 0.7
kd_Kick_EQ_Band4_Freq 0
kd_Kick_EQ_Band4_Gain 0.5
kd_Kick_EQ_Band4_Q 0.7
kd_Kick_EQ_Band5_Freq 0
kd_Kick_EQ_Band5_Gain 0.5
kd_Kick_EQ_Band5_Q 0.7
kd_Kick_EQ_Band6_Freq 0
kd_Kick_EQ_Band6_Gain 0.5
kd_Kick_EQ_Band6_Q 0.7
kd_Kick_EQ_Band7_Freq 0
kd_Kick_EQ_Band7_Gain 0.5
kd_Kick_EQ_Band7_Q 0.7
kd_Kick_EQ_Band8_Freq 0
kd_Kick_EQ_Band8_Gain 0.5
kd_Kick_EQ_Band8_Q 0.7
kd_Kick_EQ_Band9_Freq 0
kd_Kick_EQ_Band9_Gain 0.5
kd_Kick_EQ_Band9_Q 0.7
kd_Kick_EQ_Band10_Freq 0
kd_Kick_EQ_Band10_Gain 0.5
kd_Kick_EQ_Band10_Q 0.7
kd_Kick_EQ_Band11_Freq 0
kd_Kick_EQ_Band11_Gain 0.5
kd_Kick_EQ_Band11_Q 0.7
kd_Kick_EQ_Band12_Freq 0
kd_Kick_EQ_Band12_Gain 0.5
kd_Kick_EQ_Band12_Q 0.7
kd_Kick_EQ_Env_Enable 0
kd_Kick_EQ_Env_InitialLevel 0.6666667
kd_Kick_EQ_Env_ReleaseTime 0
kd_Kick_EQ_Env_ReleaseLevel 0.6666667
kd_Kick_EQ_Env_Curve 0.5
kd_Kick_OH_Level 0.5
kd_Kick_OH_Pan 0.5
kd_Kick_OH_Width 1
kd_Kick_OH_Invert 0
kd_Kick_Room_Level 0.5
kd_Kick_Room_Pan 0.5
kd_Kick_Room_Width 1
kd_Kick_Room_Invert 0
)";

// Verbose tracing on for a scope; the switch is process-wide.
struct cSlotParamsVerbose
{
    // Some trace lines that the kit-switch test counts are written only while verbose tracing is
    // on.
    cSlotParamsVerbose() { QIM::verboseTracing(true, false); }
    // This turns tracing off outright instead of putting back an earlier state, so an inner scope
    // would end the outer one's tracing as well.
    ~cSlotParamsVerbose() { QIM::verboseTracing(false, false); }
};

// Each test gets its own store, observer handle, kit-piece globals and owner. A test writes model
// values through set or setText, which also deliver the notifications, and then plays the GUI side
// by calling UpdateStacksPointer itself. The two steps stay apart so that a test can look at the
// state between them.
class SlotParams : public ::testing::Test
{
protected:
    SlotParams()
    {
        // With the prefix kd_ this name makes every model name start with kd_Kick_, which id()
        // relies on.
        fSlot.fName = "Kick";
        fSlot.fStrokeTypeIds = {1, 2};
        fSlot.fStrokeTypeCount = 2;
        // Output channels apart from the slot channels' own numbers, so that a routing shows which one it took.
        for (int i = 0; i < cAEKPSlot::kChannelCount; ++i)
            fSlot.fChannelMap[size_t(i)] = 20 + i;
    }

    // Builds the object under test from the fixture's current store and slot, so changes to
    // fStore, fHandle, fSlot or fOwner have to come before the call. The object is handed out by
    // pointer because some tests destroy it early to watch the release of its kits.
    std::unique_ptr<cAEKPSlotParams> make(std::vector<std::string> channels = {"OH", "Room"}, bool addToSets = false,
                                          bool addToStateSet = false)
    {
        // The two flags go in here in the opposite order to this helper's parameters: state set
        // first, then sets.
        const cCreateArguments arguments("Root/kd", "cKDSampler", fStore, nullptr, fHandle, "kd_", "", addToStateSet,
                                         addToSets, fGlobals, nullptr);
        return std::make_unique<cAEKPSlotParams>(fSlot, arguments, &fOwner, channels);
    }
    // Gives -1 for a name the store does not know, so a mistyped name shows up as an invalid id
    // and not as a new value.
    int id(const std::string& name) { return fStore->nameToId(("kd_Kick_" + name).c_str()); }
    // A script's write, delivered as the render thread delivers the block's notifications.
    void set(const std::string& name, float value)
    {
        // Writing alone does not reach the slot's listener; the conversion runs when this handle's
        // notifications are processed on the next line.
        fStore->setFloat(id(name), value);
        fStore->processNotifications(fHandle);
    }
    void setText(const std::string& name, const std::string& text)
    {
        fStore->setData(id(name), text.c_str(), -1);
        fStore->processNotifications(fHandle);
    }
    void setRate(float rate)
    {
        // The sample rate is a global value without the slot's prefix, hence no call to id(). It
        // has to exist already, which it does once the slot parameters are made.
        fStore->setFloat(fStore->nameToId("SampleRate"), rate);
        fStore->processNotifications(fHandle);
    }
    // at() throws for a pair that was not added, so a wrong kit piece or stroke fails the test at
    // once.
    cRecordingMultiSample& kit(int kitPiece, int stroke) { return *fGlobals->fKitPieces.at({kitPiece, stroke}); }
    static std::vector<int> usage(const cRecordingMultiSample& sample)
    {
        // Copied to a plain vector of int so that one EXPECT_EQ compares all the counts and prints
        // them on failure.
        return {sample.fUsage.begin(), sample.fUsage.end()};
    }
    static std::vector<int> flags(const cAEKPSlotParams& params)
    {
        // One flag per source, nine in all. The routing tests show the grouping: sample channel 0
        // has flag 0, channel 1 sets flag 1, channels 3 and 4 share flag 2, and 5 and 6 share flag
        // 3.
        return {params.fSourceInUse, params.fSourceInUse + cAEKPSlotParams::kSources};
    }

    // Declaration order matters: the handle is created from the store, so the store must come
    // first, and it is also destroyed after the handle.
    Model::pStore fStore = ModelStore_createInstance(4096);
    std::shared_ptr<Model::iObserverHandle> fHandle = fStore->createObserverHandle(nullptr, false, 20000);
    std::shared_ptr<DravelTest::cKitPieceGlobals> fGlobals = std::make_shared<DravelTest::cKitPieceGlobals>();
    DravelTest::cCountingSlotOwner fOwner;
    cAEKPSlot fSlot;
};

// The golden text fixes names, order, types and defaults together. Adding a parameter means a new
// line at the right place in it and new counts below.
TEST_F(SlotParams, OneSlotRegistersTheGoldenNamesWithTheirDefaultsAndListensToEach)
{
    const auto params = make();
    std::istringstream golden(kSlotParamsGolden);
    std::string name, value;
    // Starting at -1 lets the first id be 0, and each later id must be greater than the one
    // before, which proves the registration order without fixing the numbers.
    int previous = -1, count = 0;
    while (golden >> name >> value) {
        const int at = fStore->nameToId(name.c_str());
        ASSERT_NE(at, -1) << name;
        EXPECT_GT(at, previous) << name << " is not registered in order";
        previous = at;
        // Two quote characters stand for an empty text, since reading by >> would skip a value
        // that is really empty.
        if (value == "\"\"") {
            EXPECT_EQ(fStore->getType(at), 1) << name;
            // The placeholder makes sure that an empty result was written by getString and was not
            // simply there before.
            std::string text = "?";
            EXPECT_EQ(fStore->getString(at, text), "") << name;
        } else {
            EXPECT_EQ(fStore->getType(at), 0) << name;
            EXPECT_EQ(fStore->getFloat(at), std::stof(value)) << name;
        }
        ++count;
    }
    // 127 slot parameters plus four values for each of the two channel pairs: 127 + 2 * 4 = 135.
    EXPECT_EQ(count, 135);
    EXPECT_EQ(params->fListenerCount, 135);
    // Checked first because the comparison after it would also hold if both sides were -1.
    EXPECT_NE(params->fSampleRateId, -1);
    EXPECT_EQ(params->fSampleRateId, fStore->nameToId("SampleRate"));

    // Every value, the channel values too, is heard by its user id.
    set("Level", 0.0f);
    // A level of 0 lies under the cut-off of 0.01 and so gives a gain of exactly 0.
    EXPECT_EQ(params->fLevelGain, 0.0f);
    set("Room_Invert", 1.0f);
    // Room is the second pair. Its invert flag turns the gain of 1 into -1 and must leave OH
    // alone, which shows that a notification finds its own channel record.
    EXPECT_EQ(params->fChannels[1].fGain, -1.0f);
    EXPECT_EQ(params->fChannels[0].fGain, 1.0f);
}

// Values already in the store, as from a loaded state, must survive registration and be converted
// during construction, with no notification sent.
TEST_F(SlotParams, StoredValuesAreAppliedAndMetaObjectsJoinTheSetsTheFlagsAskFor)
{
    const struct
    {
        // The third row shows that the state flag has no effect by itself: without addToSets the
        // values join neither set.
        bool addToSets, addToStateSet, inSet, inState;
    } cases[] = {{true, true, true, true}, {true, false, true, false}, {false, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.addToSets << c.addToStateSet);
        // A new store per case keeps sets and values of the last case out of this one, and the
        // handle must be remade with it since it belongs to one store.
        fStore = ModelStore_createInstance(4096);
        fHandle = fStore->createObserverHandle(nullptr, false, 20000);
        // Created before the slot parameters, so registration meets an existing value and must
        // keep 0.3 instead of writing the default of 0.7579823.
        fStore->setFloat(fStore->create("kd_Kick_Level", 0), 0.3f);
        fStore->setFloat(fStore->create("kd_Kick_OH_Pan", 0), 1.0f);
        const auto params = make({"OH"}, c.addToSets, c.addToStateSet);
        EXPECT_EQ(fStore->getFloat(id("Level")), 0.3f);
        EXPECT_EQ(params->fLevelGain, KPdB40(0.3f));
        EXPECT_EQ(params->fChannels[0].fPan, 1.0f);

        // The expected set order is the registration order: the table's parameters first, then the
        // suffixes of the one channel pair.
        std::vector<int> ids;
        for (int n = 0; n < kKPSlotParamCount; ++n)
            ids.push_back(id(KDSamplerParamNames[n].fName));
        for (const char* suffix : kKPChannelSuffixes)
            ids.push_back(id(std::string("OH") + suffix));
        // A set that was never created reads as empty, so the cases without sets need no separate
        // check.
        const auto set = [&](const char* setName) {
            const int setId = fStore->nameToId(setName);
            return setId == -1 ? std::vector<int>{} : Model::readIdArray(fStore, setId);
        };
        EXPECT_EQ(set("Set_kd_Kick"), c.inSet ? ids : std::vector<int>{});
        EXPECT_EQ(set("Set_State"), c.inState ? ids : std::vector<int>{});

        std::string text;
        fStore->getString(fStore->nameToId("kd_Kick_Level.meta"), text);
        // The meta object carries the table's default, not the stored 0.3, so a reset to default
        // still finds the right value.
        EXPECT_EQ(text, Model::metaSpec(0.7579823f, Model::Disabled, 0, 1, 0.5f, "%f"));
        fStore->getString(fStore->nameToId("kd_Kick_OH_Width.meta"), text);
        EXPECT_EQ(text, Model::metaSpec(1.0f, Model::Disabled, 0, 1, 0.5f, "%f"));
        fStore->getString(fStore->nameToId("kd_Kick_ChannelMixer.meta"), text);
        EXPECT_EQ(text, Model::metaSpecString(""));
    }
}

// Each row writes one model value and reads the field it feeds. All rows share one object, and a
// row sets the value it checks, so earlier rows do not disturb it.
TEST_F(SlotParams, ValuesConvertAsTheirTablesSay)
{
    const auto params = make();
    const cAEKPSlotParams& p = *params;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Some rows mark differences that are easy to lose. An EQ band frequency of 0 stays 0, while
    // the HiLo corner at 0 is 20 Hz. NoteTranspose cuts towards zero, so -3.7 gives -3. A key of
    // -1e30 stops at INT_MIN instead of overflowing the conversion to int. A negative mute time
    // becomes 1e-6, which keeps the fade's divisor above zero. Filter_Type keeps its fraction.
    const struct
    {
        const char* name;
        float value;
        // Read through a function because the field must be looked at after the write, not when
        // the table is built.
        std::function<float()> read;
        float expected;
    } cases[] = {
        {"Level", 0.7579823f, [&] { return p.fLevelGain; }, 1.0f},
        {"Level", 0.0099f, [&] { return p.fLevelGain; }, 0.0f},
        {"Level", nan, [&] { return p.fLevelGain; }, 1.0f},
        {"ReleaseKPGain", 0.5f, [&] { return p.fReleaseGain; }, 1.0f},
        {"PedalDownKPGain", 1.0f, [&] { return p.fPedalDownGain; }, std::pow(10.0f, 0.5f)},
        {"NoisesKPGain", 0.004f, [&] { return p.fNoisesGain; }, 0.0f},
        {"AmpEnv_AttackLevel", 1.0f, [&] { return p.fAmpEnv.fLevels[1]; }, 1.0f},
        {"FilterHiLo_LoFreq", 0.0f, [&] { return p.fHiLoLoFreq; }, 20.0f},
        {"FilterHiLo_HiFreq", 1.0f, [&] { return p.fHiLoHiFreq; }, 20000.0f},
        {"EQ_Band3_Freq", 0.0f, [&] { return p.fEQFreqs[2]; }, 0.0f},
        {"EQ_Band3_Freq", 1.0f, [&] { return p.fEQFreqs[2]; }, 20000.0f},
        {"EQ_Band12_Gain", 0.25f, [&] { return p.fEQGains[11]; }, 0.25f},
        {"EQ_Band12_Q", 2.0f, [&] { return p.fEQQs[11]; }, 2.0f},
        {"RateShift", 0.0f, [&] { return float(p.fRateShift); }, -12.0f},
        {"RateShift", 0.0f, [&] { return p.fRateShiftRatio; }, 0.5f},
        {"RateShift", 0.5f, [&] { return float(p.fRateShift); }, 0.0f},
        {"RateShift", 0.5f, [&] { return p.fRateShiftRatio; }, 1.0f},
        {"RateShift", 1.0f, [&] { return float(p.fRateShift); }, 12.0f},
        {"RateShift", 1.0f, [&] { return p.fRateShiftRatio; }, 2.0f},
        {"RateShift", 1e30f, [&] { return float(p.fRateShift); }, 12.0f},
        {"AmpEnv_DecayCurve", 0.0f, [&] { return p.fAmpEnv.fCurves[1]; }, 1e-5f},
        {"AmpEnv_DecayCurve", 1.0f, [&] { return p.fAmpEnv.fCurves[1]; }, 0.99999f},
        {"EQ_Env_Curve", 0.25f, [&] { return p.fEQEnv.fCurves[0]; }, 0.25f},
        {"UseAlts", 0.5f, [&] { return float(p.fUseAlts); }, 0.0f},
        {"UseAlts", 0.51f, [&] { return float(p.fUseAlts); }, 1.0f},
        {"Mute", 0.5f, [&] { return float(p.fMute); }, 1.0f},
        {"Mute", 0.49f, [&] { return float(p.fMute); }, 0.0f},
        {"EQ_Env_Enable", 0.7f, [&] { return p.fEQEnvEnable; }, 1.0f},
        {"EQ_Env_InitialLevel", 1.0f, [&] { return p.fEQEnv.fLevels[0]; }, 0.5f},
        {"EQ_Env_ReleaseLevel", 0.0f, [&] { return p.fEQEnvReleaseLevel; }, -1.0f},
        {"PitchEnv_OffsetLevel", 0.75f, [&] { return p.fPitchEnv.fLevels[1]; }, 1.0f},
        {"NoteTranspose", -3.7f, [&] { return float(p.fNoteTranspose); }, -3.0f},
        {"NoteRangeHigh", nan, [&] { return float(p.fNoteRangeHigh); }, 127.0f},
        {"DisableReleaseFromKey", -1e30f, [&] { return float(p.fDisableReleaseFromKey); }, float(INT_MIN)},
        {"MuteTime", -1.0f, [&] { return p.fMuteTime; }, 1e-6f},
        {"Filter_Type", 2.9f, [&] { return p.fFilterType; }, 2.9f},
    };
    for (const auto& c : cases) {
        set(c.name, c.value);
        // The tolerance is relative, so a row that expects 0 accepts nothing but 0.
        EXPECT_NEAR(c.read(), c.expected, std::fabs(c.expected) * 1e-5f) << c.name << " " << c.value;
    }
    // After the row with an offset level of 0.75, points 0 and 1 both stand at 1. The hold segment
    // between them is therefore flat, and the release segment falls to 0.
    EXPECT_EQ(p.fPitchEnv.fLevels[0], 1.0f);
    EXPECT_EQ(p.fPitchEnv.fLevels[2], 0.0f);
}

// The rate of a segment of seconds at framesPerStep frames a step, written out from the tables' formula.
float slotParamsRate(double seconds, double rate, int framesPerStep)
{
    // One second at 48000 Hz and 8 frames a step is 6000 steps, a rate of 1/6000. Under 0.01 steps
    // the result is fixed at 100, which is exactly 1 / 0.01, so the rate has no gap at the limit
    // and a time of zero never divides.
    const double steps = seconds * rate / framesPerStep;
    return steps < 0.01 ? 100.0f : float(1.0 / steps);
}

// The time shape in double precision, separate from KPEnvTime, so that an error there cannot
// cancel out in the comparison.
double slotParamsT(double x)
{
    // The clamp has to come first: the divisor reaches zero near x = 1.472. Inside 0 to 1 it stays
    // between 0.65 and 0.35, and x = 1 gives 0.35 / 0.35 = 1.
    x = std::clamp(x, 0.0, 1.0);
    return 0.35 * x * x / (0.65 - 0.3 * x * x);
}

// Covers each timed segment of the four envelopes for both sample rates and three filter
// intervals, with times in range, out of range and infinite.
TEST_F(SlotParams, EnvelopeRatesFollowTheTimesAtEveryRateAndFilterInterval)
{
    for (const float rate : {44100.0f, 48000.0f})
        for (const int interval : {1, 2, 3})
            for (const float x : {0.0f, 0.3f, 1.0f, 2.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
                SCOPED_TRACE(testing::Message() << rate << " " << interval << " " << x);
                // The interval and the sample rate are in place before the slot is made, so all
                // its rates are worked out from the same settings.
                fOwner.fFilterEnvUpdateRate = interval;
                fStore = ModelStore_createInstance(4096);
                fHandle = fStore->createObserverHandle(nullptr, false, 20000);
                // The new store has no SampleRate yet, so the test creates it; the slot then has
                // to take up this value instead of a default.
                fStore->setFloat(fStore->create("SampleRate", 0), rate);
                const auto params = make();
                const char* const times[] = {"PitchEnv_Hold",         "PitchEnv_Release", "EQ_Env_ReleaseTime",
                                             "AmpEnv_Attack",         "AmpEnv_Decay",     "AmpEnv_SustainHold",
                                             "AmpEnv_Release",        "FilterEnv_Attack", "FilterEnv_Decay",
                                             "FilterEnv_SustainHold", "FilterEnv_Release"};
                for (const char* name : times)
                    set(name, x);
                // A value that is no number reads as its default.
                const auto t = [&](double fallback) { return slotParamsT(std::isfinite(x) ? x : fallback); };
                const cAEKPSlotParams& p = *params;
                // Pitch and EQ envelopes step every 8 frames, the amp envelope every 2 and the
                // filter envelope at the owner's interval. Full scale is 0.5 s for the pitch hold
                // and 10 s for its release.
                EXPECT_FLOAT_EQ(p.fPitchEnv.fRates[0], slotParamsRate(t(0) * 0.5, rate, 8));
                EXPECT_FLOAT_EQ(p.fPitchEnv.fRates[1], slotParamsRate(t(0) * 10, rate, 8));
                EXPECT_FLOAT_EQ(p.fEQEnv.fRates[0], slotParamsRate(t(0) * 5, rate, 8));
                EXPECT_FLOAT_EQ(p.fAmpEnv.fRates[0], slotParamsRate(t(0) * 7, rate, 2));
                // From here the segments have a floor of 5 ms: the time runs from 0.005 s to 7 s.
                // At 44100 Hz the floor is 0.005 * 44100 / 2 = 110.25 steps, so even a time of 0
                // ramps and does not jump. The attack above has no floor and does jump.
                EXPECT_FLOAT_EQ(p.fAmpEnv.fRates[1], slotParamsRate(t(0) * 6.995 + 0.005, rate, 2));
                EXPECT_FLOAT_EQ(p.fAmpEnv.fRates[2], slotParamsRate(t(1) * 6.995 + 0.005, rate, 2));
                // The release reaches further than the other segments, up to 14.995 + 0.005 = 15
                // s.
                EXPECT_FLOAT_EQ(p.fAmpEnv.fRates[3], slotParamsRate(t(1) * 14.995 + 0.005, rate, 2));
                EXPECT_FLOAT_EQ(p.fFilterEnv.fRates[0], slotParamsRate(t(0) * 7, rate, interval));
                EXPECT_FLOAT_EQ(p.fFilterEnv.fRates[1], slotParamsRate(t(0.5) * 6.995 + 0.005, rate, interval));
                EXPECT_FLOAT_EQ(p.fFilterEnv.fRates[2], slotParamsRate(t(1) * 6.995 + 0.005, rate, interval));
                EXPECT_FLOAT_EQ(p.fFilterEnv.fRates[3], slotParamsRate(t(1) * 14.995 + 0.005, rate, interval));
            }
}

// Point counts and sustain points decide how the stepper runs. Equal loop start and end make a
// sustain point, at which the level holds until the loop flag is cleared.
TEST_F(SlotParams, EnvelopeShapesAndTheNoteOffModeSustainPoint)
{
    const auto params = make();
    const cAEKPSlotParams& p = *params;
    const struct
    {
        const cAEEnvelope* envelope;
        int points, sustain;
    } shapes[] = {{&p.fPitchEnv, 3, 2}, {&p.fEQEnv, 2, 1}, {&p.fAmpEnv, 5, 4}, {&p.fFilterEnv, 5, 4}};
    // By default the sustain point is the last one, so the envelope runs through its release
    // segment without waiting for a note-off.
    for (const auto& s : shapes) {
        EXPECT_EQ(s.envelope->GetPointCount(), s.points);
        EXPECT_EQ(s.envelope->fLoopStart, s.sustain);
        EXPECT_EQ(s.envelope->fLoopEnd, s.sustain);
    }
    EXPECT_EQ(p.fPitchEnv.fCurves[0], 0.5f);
    EXPECT_FLOAT_EQ(p.fPitchEnv.fCurves[1], 0.0311228f);
    EXPECT_EQ(p.fEQEnv.fCurves[0], 0.5f);
    // Decay, sustain and attack levels default to 1 here, so with the defaults the amp envelope
    // rises from 0, stays at 1 and falls to 0 only in the release.
    EXPECT_EQ(p.fAmpEnv.fLevels, (std::vector<float>{0, 1, 1, 1, 0}));
    EXPECT_EQ(p.fFilterEnv.fLevels, (std::vector<float>{0.5f, 1, 0.5f, 0.5f, 0}));
    set("NoteOffMode", 1.0f);
    // In this mode the hold moves to point 3, where the release segment from 3 to 4 begins, so the
    // release waits for the note-off. Both loop ends have to move together, or the point would
    // become a loop.
    EXPECT_EQ(p.fAmpEnv.fLoopStart, 3);
    EXPECT_EQ(p.fFilterEnv.fLoopEnd, 3);
    set("NoteOffMode", 0.0f);
    EXPECT_EQ(p.fAmpEnv.fLoopEnd, 4);
}

// The derived values depend on several parameters at once, so a change of any switch or of the
// sample rate must work them out again from the values written earlier.
TEST_F(SlotParams, PitchRatiosHiLoAndFadesFollowTheirSwitchesAndTheSampleRate)
{
    const auto params = make();
    const cAEKPSlotParams& p = *params;
    set("Pitch_Semitones", 12.0f);
    set("Pitch_Course", 1.0f);
    set("Pitch_OHRoomOffset", 0.0f);
    // Course 1 means an octave up and offset 0 an octave down. With both switches on, direct is
    // 2^(1 + 1) = 4 and OH and Room 2^(1 + 1 - 1) = 2. With either one off, only the 12 semitones
    // are left, a ratio of 2.
    const struct
    {
        float sections, pitch, direct, ohRoom;
    } pitches[] = {{0, 0, 2, 2}, {1, 0, 2, 2}, {0, 1, 2, 2}, {1, 1, 4, 2}};
    for (const auto& c : pitches) {
        set("EnvFiltersEnable", c.sections);
        set("Pitch_Enable", c.pitch);
        EXPECT_FLOAT_EQ(p.fDirectPitchRatio, c.direct) << c.sections << c.pitch;
        EXPECT_FLOAT_EQ(p.fOHRoomPitchRatio, c.ohRoom) << c.sections << c.pitch;
    }

    set("FilterHiLo_LoFreq", 0.5f);
    set("FilterHiLo_HiFreq", 0.0f);
    // Half of the logarithmic range from 20 to 20000 Hz is 20 * sqrt(1000), about 632 Hz. The high
    // corner was set to 20 Hz, which is lower, so it is raised to the same value and both
    // coefficients come out equal.
    const double lo = 20.0 * std::sqrt(1000.0);
    // A rate of 0 counts as 44100. The last two rows switch off one of the two needed switches
    // each and expect the neutral pair of 1 and 0.
    const struct
    {
        float sections, hiLo, rate;
        double lowPass, highPass;
    } hiLos[] = {{1, 1, 48000, 1 - std::exp(-2 * M_PI * lo / 48000), 1 - std::exp(-2 * M_PI * lo / 48000)},
                 {1, 1, 0, 1 - std::exp(-2 * M_PI * lo / 44100), 1 - std::exp(-2 * M_PI * lo / 44100)},
                 {0, 1, 48000, 1, 0},
                 {1, 0, 48000, 1, 0}};
    for (const auto& c : hiLos) {
        set("EnvFiltersEnable", c.sections);
        set("FilterHiLo_Enable", c.hiLo);
        setRate(c.rate);
        EXPECT_NEAR(p.fHiLoLowPass, c.lowPass, 1e-6) << c.sections << c.hiLo << c.rate;
        EXPECT_NEAR(p.fHiLoHighPass, c.highPass, 1e-6) << c.sections << c.hiLo << c.rate;
    }

    for (const float rate : {0.0f, 48000.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        setRate(rate);
        // NaN fails the comparison too, so it falls back to 44100 like zero and negative rates.
        const double used = rate > 0 ? rate : 44100.0;
        // With the default mute time and 48000 Hz the step is 2 / (0.06 * 48000) = 1/1440. The
        // half mute takes 0.24 s, four times as long, so its step is a quarter of that.
        EXPECT_FLOAT_EQ(p.fMuteFadeStep, float(2 / (0.06 * used))) << rate;
        EXPECT_FLOAT_EQ(p.fHalfMuteFadeStep, float(2 / (0.24 * used))) << rate;
        // Smoothing does not fall back to 44100. Without a usable rate the frequency ratio goes to
        // its cap of 0.49999, which gives a coefficient of about 0.957 and nearly immediate
        // following; at 48000 Hz it is about 0.0052.
        EXPECT_FLOAT_EQ(p.fSmoothing40Hz, float(1 - std::exp(-2 * M_PI * (rate > 0 ? 40 / rate : 0.49999))));
    }
}

// Channel values use 0 to 1 for pan and width, with 0.5 as the centre, and are converted to -1 to
// 1 before the matrix is built.
TEST_F(SlotParams, ChannelMatricesFollowLevelPanWidthAndInvert)
{
    const auto params = make();
    // Reads the matrix afresh at each call, so the same helper serves before and after a write.
    const auto matrix = [&](int c) {
        const auto& m = params->fChannels[c].fMatrix;
        return std::vector<float>(m, m + 4);
    };
    // Level 0.5 is a gain of 1, pan 0.5 the centre and width 1 the full spread, so the defaults
    // pass both sides through unchanged.
    EXPECT_EQ(matrix(0), (std::vector<float>{1, 0, 0, 1}));
    // Record 2 has no channel in the keymap: it stays as it was made.
    EXPECT_EQ(params->fChannels[2].fGain, 1.0f);
    EXPECT_EQ(matrix(2), (std::vector<float>{1, 0, 0, 1}));

    // Brute force: each side placed on its own, narrowed so neither leaves -1..1.
    const auto place = [](double t, bool right) { return right ? (1 + t) * (3 - t) / 4 : (1 - t) * (3 + t) / 4; };
    for (const float level : {0.5f, 1.0f})
        for (const float pan : {0.0f, 0.25f, 0.5f, 1.0f})
            for (const float width : {0.0f, 0.5f, 0.75f, 1.0f})
                for (const float invert : {0.0f, 1.0f}) {
                    set("OH_Level", level);
                    set("OH_Pan", pan);
                    set("OH_Width", width);
                    set("OH_Invert", invert);
                    // Pan 0.25 becomes -0.5 and width 1 becomes 1. Only 0.5 of width fits, so the
                    // sides land at -1 and 0, and the matrix at gain 1 is {1, 0.75, 0, 0.75}.
                    const double p = 2.0 * pan - 1, wRaw = 2.0 * width - 1;
                    const double narrowed = std::min(std::fabs(wRaw), 1 - std::fabs(p));
                    // The sign goes back on after the narrowing, so a width under 0.5 swaps the
                    // two sides.
                    const double w = wRaw > 0 ? narrowed : wRaw < 0 ? -narrowed : 0;
                    const double gain = (invert > 0.5f ? -1 : 1) * KPdB18(level);
                    const double expected[4] = {gain * place(p - w, false), gain * place(p + w, false),
                                                gain * place(p - w, true), gain * place(p + w, true)};
                    for (int i = 0; i < 4; ++i)
                        EXPECT_NEAR(matrix(0)[size_t(i)], expected[i], 1e-5)
                            << level << " " << pan << " " << width << " " << invert << " " << i;
                }

    set("OH_Level", 0.5f);
    set("OH_Pan", 1.0f);
    set("OH_Width", 1.0f);
    set("OH_Invert", 0.0f);
    EXPECT_EQ(matrix(0), (std::vector<float>{0, 0, 1, 1}));
    set("OH_Invert", 1.0f);
    // Inverting twice must come back to 1: the sign follows from the stored flag and is not
    // flipped from the last gain.
    EXPECT_EQ(params->fChannels[0].fGain, -1.0f);
    set("OH_Invert", 0.0f);
    EXPECT_EQ(params->fChannels[0].fGain, 1.0f);
    // Far outside the range, the matrix still holds numbers.
    set("OH_Level", 1e30f);
    set("OH_Pan", 1e30f);
    for (const float m : matrix(0))
        EXPECT_TRUE(std::isfinite(m));
}

// The text lists, for each slot channel in turn, the sample channel it plays. The result is kept
// the other way round: fOutputChannels is indexed by sample channel and holds the slot channel's
// output, with -1 for a sample channel nobody plays.
TEST_F(SlotParams, ChannelMixerTextRoutesSampleChannelsToTheSlotOutputs)
{
    const auto params = make();
    // The notification parses the text, but the in-use flags change only in this call, which is
    // why the tests below tick before they read the flags.
    const cAEKPSlotParams& p = *params;
    // Apply the routing's flags, as the next GUI tick does.
    const auto tick = [&] { params->UpdateStacksPointer(kAEMainHit, nullptr); };
    std::vector<int> identity, outputs;
    for (int i = 0; i < cAEKPSlotParams::kChannels; ++i) {
        identity.push_back(i);
        outputs.push_back(20 + i);
    }
    const auto mapping = [&] { return std::vector<int>(p.fChannelMixerMapping.begin(), p.fChannelMixerMapping.end()); };
    const auto routed = [&] { return std::vector<int>(p.fOutputChannels.begin(), p.fOutputChannels.end()); };
    EXPECT_EQ(mapping(), identity);
    EXPECT_EQ(routed(), outputs);

    // Slot channels 0 and 1 both take sample channel 0. The later one, output 21, becomes the main
    // output and the earlier one, 20, its copy. The space at the end does not add a third slot
    // channel.
    setText("ChannelMixer", "0 0 ");
    tick();
    std::vector<int> none(cAEKPSlotParams::kChannels, -1);
    std::vector<int> expected = none;
    expected[0] = 21;
    EXPECT_EQ(routed(), expected);
    EXPECT_EQ(p.fCopyOutputChannels[0][0], 20);
    // -1 ends the list of copies, so a reader can stop at the first one.
    EXPECT_EQ(p.fCopyOutputChannels[0][1], -1);
    EXPECT_EQ(flags(p), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(p.fAnySourceInUse.load());

    // Named three times: the last slot channel is its output, the earlier two its copies in order.
    setText("ChannelMixer", "4 1  4 4");
    tick();
    expected = none;
    // The double space holds an empty entry that reads as sample channel 0, so the entries are 4,
    // 1, 0, 4, 4. That is why sample channel 0 goes to slot channel 2 with output 22, and why flag
    // 0 is set below.
    expected[4] = 24;
    expected[1] = 21;
    expected[0] = 22;
    EXPECT_EQ(routed(), expected);
    EXPECT_EQ(p.fCopyOutputChannels[4][0], 20);
    EXPECT_EQ(p.fCopyOutputChannels[4][1], 23);
    EXPECT_EQ(p.fCopyOutputChannels[4][2], -1);
    EXPECT_EQ(flags(p), (std::vector<int>{1, 1, 1, 0, 0, 0, 0, 0, 0}));

    // Only the first 255 characters are read: a long token of leading zeros ends in what is left of it.
    const struct
    {
        std::string text;
        int sampleChannel;
    } longTexts[] = {{std::string(254, '0') + "3", 3}, {std::string(254, '0') + "1" + std::string(45, '7'), 1}};
    // The first text is exactly 255 characters long, so its closing 3 still counts. The second has
    // 300; the cut falls right behind the 1 and drops the sevens, which would otherwise make an
    // invalid number.
    for (const auto& t : longTexts) {
        setText("ChannelMixer", t.text);
        tick();
        expected = none;
        expected[size_t(t.sampleChannel)] = 20;
        EXPECT_EQ(routed(), expected) << t.text.size();
    }

    // An empty text does not mean silence: it brings back the one-to-one routing with all nine
    // sources in use.
    setText("ChannelMixer", "");
    tick();
    EXPECT_EQ(mapping(), identity);
    EXPECT_EQ(flags(p), std::vector<int>(9, 1));
}

// A text is taken as a whole or not at all, so a bad entry must leave mapping, outputs, copies,
// flags, usage and the owner's change count as they were.
TEST_F(SlotParams, AChannelAboveSixteenIsTracedAndChangesNothing)
{
    cRecordingMultiSample& main = fGlobals->addKitPiece(7, 1);
    const auto params = make();
    set("KPSelection", 7);
    // A routing other than the default, so that falling back to the identity would show up as a
    // change. Channels 3 and 4 share one source, which leaves only flag 2 set.
    setText("ChannelMixer", "3 4");
    params->UpdateStacksPointer(kAEMainHit, nullptr);
    const auto mapping = params->fChannelMixerMapping;
    const auto outputs = params->fOutputChannels;
    const auto copies = params->fCopyOutputChannels;
    const std::vector<int> usageBefore = usage(main);
    const int changes = fOwner.fSampleSetChanges.load();

    DravelTest::cTraceCapture capture;
    size_t traced = 0;
    // The second text has valid entries before the bad one, which must not be applied. The third
    // holds a number too large for an int, which must be refused without an exception leaving the
    // notification.
    for (const char* bad : {"17 ", "1 2 17", "0 99999999999"}) {
        EXPECT_NO_THROW(setText("ChannelMixer", bad)) << bad;
        // Run after each bad text to show that no pending change was left for the GUI side to pick
        // up.
        params->UpdateStacksPointer(kAEMainHit, nullptr);
        EXPECT_EQ(params->fChannelMixerMapping, mapping) << bad;
        EXPECT_EQ(params->fOutputChannels, outputs) << bad;
        EXPECT_EQ(params->fCopyOutputChannels, copies) << bad;
        EXPECT_EQ(flags(*params), (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 0, 0})) << bad;
        EXPECT_EQ(usage(main), usageBefore) << bad;
        EXPECT_EQ(fOwner.fSampleSetChanges.load(), changes) << bad;
        // The count must grow for every text, so each refusal is reported and not only the first.
        EXPECT_GT(capture.linesContaining("Invalid Channel-Mixer").size(), traced) << bad;
        traced = capture.linesContaining("Invalid Channel-Mixer").size();
    }
}

// A selection takes two steps: the notification records the requested id, and UpdateStacksPointer
// makes it current, moves the usage counts and starts the loading. The checks between the calls
// hold that line, since usage must not change during the notification.
TEST_F(SlotParams, TheGUISideSwitchesKitsAndMovesTheirUsage)
{
    for (const int kitPiece : {7, 8})
        for (const int stroke : {1, 2})
            fGlobals->addKitPiece(kitPiece, stroke);
    fGlobals->addKitPiece(9, 3); // a stroke this slot does not have
    auto params = make();
    const std::vector<int> all(9, 1), none(9, 0);

    // Declared before the capture and kept to the end of the test, because the destructor's trace
    // lines are counted as well.
    cSlotParamsVerbose verbose;
    DravelTest::cTraceCapture capture;
    set("KPSelection", 7);
    // Index 0 is the main hit. Requested and current ids may differ until the GUI side has caught
    // up.
    EXPECT_EQ(params->fRequestedKitPieceIds[0].load(), 7);
    EXPECT_EQ(params->fCurrentKitPieceIds[0].load(), 0);
    EXPECT_EQ(usage(kit(7, 1)), none) << "the notification moved usage";
    EXPECT_EQ(capture.linesContaining("UpdateKitPieceId from 0 to 7").size(), 1u);

    params->UpdateStacksPointer(kAEMainHit, nullptr);
    EXPECT_EQ(params->fCurrentKitPieceIds[0].load(), 7);
    EXPECT_EQ(fOwner.fSampleSetChanges.load(), 1);
    EXPECT_EQ(capture.linesContaining("UpdateStacksPointer from 0 to 7").size(), 1u);
    for (const int stroke : {1, 2}) {
        const cRecordingMultiSample& s = kit(7, stroke);
        // With the default routing all nine sources are in use, so each stroke's sample gains one
        // count per source.
        EXPECT_EQ(usage(s), all);
        // Loading is asked for in two parts: the first 32768 frames at the priority for starts,
        // then everything from frame 32768 on at the lower-ranked remainder request, where a
        // negative count stands for no fixed end. The mask 0x1ff has one bit for each of the nine
        // sources.
        ASSERT_EQ(s.fTouches.size(), 2u);
        EXPECT_EQ(s.fTouches[0].fPriority, kAELoadKitStarts);
        EXPECT_EQ(s.fTouches[0].fStart, 0);
        EXPECT_EQ(s.fTouches[0].fCount, 32768);
        EXPECT_EQ(s.fTouches[1].fPriority, kAELoadKitRemainder);
        EXPECT_EQ(s.fTouches[1].fStart, 32768);
        EXPECT_LT(s.fTouches[1].fCount, 0);
        EXPECT_EQ(s.fTouches[1].fChannels, 0x1ff);
    }

    // The current id again: nothing is switched.
    params->UpdateStacksPointer(kAEMainHit, nullptr);
    set("KPSelection", 7);
    params->UpdateStacksPointer(kAEMainHit, nullptr);
    // Still one change and one trace line: neither a repeated call nor writing the same id again
    // may count usage twice.
    EXPECT_EQ(fOwner.fSampleSetChanges.load(), 1);
    EXPECT_EQ(capture.linesContaining("UpdateKitPieceId").size(), 1u);

    set("KPSelection", 8);
    set("NoisesKPSelection", 9);
    params->UpdateStacksPointer(kAEMainHit, nullptr);
    params->UpdateStacksPointer(kAENoises, nullptr);
    // Moving from 7 to 8 gives back what 7 had gained, so its counts return to exactly zero while
    // 8 takes them over.
    EXPECT_EQ(usage(kit(7, 1)), none);
    EXPECT_EQ(usage(kit(7, 2)), none);
    EXPECT_EQ(usage(kit(8, 2)), all);
    EXPECT_EQ(params->fCurrentKitPieceIds[3].load(), 9);
    // Kit 9 becomes current although none of its strokes fit the slot, and its sample for stroke 3
    // stays uncounted.
    EXPECT_EQ(usage(kit(9, 3)), none);

    // A routing change moves usage from the old channels to the new ones at the next GUI-side call, for every kind.
    set("ReleaseKPSelection", 7);
    params->UpdateStacksPointer(kAERelease, nullptr);
    setText("ChannelMixer", "0 5 6");
    EXPECT_EQ(usage(kit(8, 1)), all) << "the notification moved usage";
    EXPECT_EQ(flags(*params), all);
    // Called for a kind that has no kit selected, yet the new routing must reach the main and
    // release kits too, because the flags are shared by all kinds.
    params->UpdateStacksPointer(kAEPedalDown, nullptr);
    // Sample channel 0 sets flag 0, and channels 5 and 6 share flag 3.
    const std::vector<int> routed = {1, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(flags(*params), routed);
    for (const int stroke : {1, 2}) {
        EXPECT_EQ(usage(kit(8, stroke)), routed);
        EXPECT_EQ(usage(kit(7, stroke)), routed);
        // The new loading request covers only the sources now in use, bits 0 and 3.
        EXPECT_EQ(kit(8, stroke).fTouches.back().fChannels, 0b1001);
    }
    // Four lines for the four kinds: main hit, release, pedal down and noises.
    EXPECT_EQ(capture.linesContaining("void Block::cAEKPSlotParams::UpdateChannelMixer(int)").size(), 4u);

    const int before = static_cast<int>(capture.linesContaining("UpdateKitPieceId").size());
    // Destruction switches every selected kind back to 0. Main hit, release and noises have kits,
    // which gives three more lines; pedal down has none and adds nothing.
    params.reset();
    for (const auto& [key, sample] : fGlobals->fKitPieces)
        EXPECT_EQ(usage(*sample), none) << key.first << " " << key.second;
    EXPECT_EQ(capture.linesContaining("UpdateKitPieceId").size(), size_t(before + 3));
    EXPECT_EQ(capture.linesContaining("UpdateKitPieceId from 8 to 0").size(), 1u);
}

// Leaves a kit change and a routing change pending at destruction. The counts to give back are
// those taken at the last GUI-side call, not those the pending values would suggest.
TEST_F(SlotParams, DestructionReleasesKitsThatWereSelectedButNotYetSwitched)
{
    cRecordingMultiSample& kept = fGlobals->addKitPiece(7, 1);
    fGlobals->addKitPiece(8, 1);
    {
        const auto params = make();
        set("KPSelection", 7);
        params->UpdateStacksPointer(kAEMainHit, nullptr);
        set("KPSelection", 8);
        setText("ChannelMixer", "1");
    }
    // Kit 7 was counted on all nine sources. Releasing it by the pending text "1", which uses a
    // single source, would leave counts behind.
    EXPECT_EQ(usage(kept), std::vector<int>(9, 0));
    EXPECT_EQ(usage(kit(8, 1)), std::vector<int>(9, 0));
    // Kit 8 was requested but never became current, so no loading may have been started for it.
    EXPECT_TRUE(kit(8, 1).fTouches.empty());
}

// Stacks are numbered by walking the selected kits kind by kind and each kit's strokes in slot
// order, counting only pairs that exist. A cursor keeps the last place, so a poll with rising
// indices does not start from the front each time.
TEST_F(SlotParams, LoadingProgressWalksTheSelectedKitsFromItsCursor)
{
    fSlot.fStrokeTypeIds = {1, 2, 3};
    for (const auto& [kitPiece, stroke] : std::vector<std::pair<int, int>>{{7, 1}, {7, 3}, {8, 2}, {9, 1}})
        fGlobals->addKitPiece(kitPiece, stroke);
    const auto params = make();
    // With nothing selected there is no stack, and an index without a stack reads as not loaded.
    EXPECT_EQ(params->LoadingProgress_CountStacks(), 0);
    EXPECT_FALSE(params->LoadingProgress_IsStackLoaded(0, true));

    set("KPSelection", 7);
    set("PedalDownKPSelection", 8);
    set("NoisesKPSelection", 9);
    // No UpdateStacksPointer call has been made here, so the count follows the requested ids and
    // not the current ones.
    EXPECT_EQ(params->LoadingProgress_CountStacks(), 4);
    // In walking order: (7, 1), (7, 3), (8, 2), (9, 1).
    kit(7, 3).fPreloaded = kit(7, 3).fTotal = 4;
    // Unlike (7, 3), which is only preloaded, this sample is complete as well, so it passes either
    // question. (9, 1) below has one part outstanding and passes neither.
    kit(8, 2).fPreloaded = kit(8, 2).fComplete = kit(8, 2).fTotal = 2;
    kit(9, 1).fTotal = 1;
    // Lookups show the cursor at work. Index 1 tries (7, 1), (7, 2) and (7, 3), three lookups;
    // asked again, it needs one. Index 2 goes on from there over (8, 1) to (8, 2), three more.
    // Index 4 runs off the end, so it is not loaded. Going back to index 3 then starts from the
    // front: three strokes of kit 7, three of kit 8 and (9, 1) make seven.
    const struct
    {
        int index;
        bool preloaded, loaded;
        int lookups;
    } walks[] = {{0, true, true, 1},  {1, true, true, 3},  {1, false, false, 1}, {2, false, true, 3},
                 {3, true, false, 3}, {4, true, false, 3}, {3, true, false, 7}};
    for (const auto& w : walks) {
        fGlobals->fLookups = 0;
        EXPECT_EQ(params->LoadingProgress_IsStackLoaded(w.index, w.preloaded), w.loaded) << w.index;
        EXPECT_EQ(fGlobals->fLookups.load(), w.lookups) << w.index;
    }
    // Only the two walks to index 3 ask this sample for its progress; the walk to index 4 passes
    // it by without a query.
    EXPECT_EQ(kit(9, 1).fProgressQueries, 2);
}

} // namespace
