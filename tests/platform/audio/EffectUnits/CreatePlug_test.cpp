/*
 * Checks that CreatePlug turns each name of kPlugNames into a fresh unit of the right class and
 * setting, and any other string into null. The table kRows holds the expected answers and pairs
 * each name with the creator function that should stand behind it. Two tests walk that table, one
 * for the names and their order, one comparing the factory's unit with one made directly. The
 * others run audio through units or query them, since a class match alone cannot show which mode a
 * unit was built with.
 */
#include "platform/audio/EffectUnits/CreatePlug.h"

#include "platform/audio/EffectUnits/ModernCompPlugIn.h"
#include "platform/audio/EffectUnits/PSPVerbPlugIn.h"
#include "platform/audio/EffectUnits/TapeSatPlugIn.h"
#include "platform/audio/EffectUnits/cAEBiQuadPlug.h"
#include "platform/audio/EffectUnits/cAEDelayPlug.h"
#include "platform/audio/EffectUnits/cAEGainPlug.h"
#include "platform/audio/EffectUnits/cAELHP6Plug.h"
#include "platform/audio/EffectUnits/cAEMagicDistortion.h"
#include "platform/audio/EffectUnits/cAEPanWidthPlug.h"
#include "platform/audio/EffectUnits/cAESaturatingLimiter.h"
#include "platform/audio/EffectUnits/cAESingleBandDistortion.h"
#include "platform/audio/EffectUnits/cAEZVGainPlug.h"

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

namespace {

// Each row of the factory: its name, what it makes and the answers the chain relies on.
struct cFactoryRow
{
    const char* fName;
    // Builds the reference unit without going through CreatePlug. The lambdas may return pointers
    // to different classes, which convert to the shared interface here.
    std::function<std::shared_ptr<iAEPlug>()> fMakes;
    // The defaults fit most rows. Initialisation goes by position, so a row that gives a feedback
    // count, such as satLimit, must spell out the stereo answer too.
    bool fStereo = true;
    int fFeedbacks = 0;
};

const cFactoryRow kRows[] = {
    {"gain", [] { return CreateGainPlug(); }},
    {"zvgain", [] { return CreateZVGainPlug(); }},
    {"delay", [] { return CreateDelayPlug(); }},
    {"panWidth", [] { return CreatePanWidthPlug(); }},
    {"lp6", [] { return CreateLHP6Plug(kLHP6LowPass); }, false},
    {"hp6", [] { return CreateLHP6Plug(kLHP6HighPass); }, false},
    {"lp12", [] { return CreateBiQuadPlug(kBiQuadLowPass); }},
    {"bp12", [] { return CreateBiQuadPlug(kBiQuadBandPass); }},
    {"hp12", [] { return CreateBiQuadPlug(kBiQuadHighPass); }},
    {"notch12", [] { return CreateBiQuadPlug(kBiQuadNotch); }},
    {"lpShelf", [] { return CreateBiQuadPlug(kBiQuadLowShelf); }},
    {"hpShelf", [] { return CreateBiQuadPlug(kBiQuadHighShelf); }},
    {"bpPeak", [] { return CreateBiQuadPlug(kBiQuadPeak); }},
    {"satLimit", [] { return CreateSaturatingLimiter(); }, true, 1},
    {"distort", [] { return CreateSingleBandDistortionPlugIn(); }},
    {"modernSoftComp", [] { return CreateModernCompPlugIn(); }, true, 1},
    {"tapeSat", [] { return CreateTapeSatPlugIn(); }, true, 1},
    {"roomVerb", [] { return CreatePSPVerbPlugIn(kPSPVerbRoom); }},
    {"hallVerb", [] { return CreatePSPVerbPlugIn(kPSPVerbHall); }},
    {"plateVerb", [] { return CreatePSPVerbPlugIn(kPSPVerbPlate); }},
    {"ambienceVerb", [] { return CreatePSPVerbPlugIn(kPSPVerbAmbience); }},
    {"magicDistort", [] { return CreateMagicDistortion(); }},
};

TEST(CreatePlug, TheTableHasTheTwentyTwoNamesInOrder)
{
    // A fatal check, because the loop below indexes both arrays up to kPlugNameCount and a larger
    // count would read past kRows.
    ASSERT_EQ(kPlugNameCount, int(std::size(kRows)));
    for (int i = 0; i < kPlugNameCount; ++i)
        EXPECT_STREQ(kPlugNames[i], kRows[i].fName) << "unit number " << i;
}

TEST(CreatePlug, EachRowMakesItsCreatorsUnit)
{
    for (const cFactoryRow& row : kRows) {
        SCOPED_TRACE(row.fName);
        const auto unit = CreatePlug(row.fName, nullptr);
        ASSERT_NE(unit, nullptr);
        const auto expected = row.fMakes();
        // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so this
        // compares the concrete classes behind the two interface pointers.
        const auto& made = *unit;
        const auto& wanted = *expected;
        EXPECT_EQ(typeid(made), typeid(wanted));
        // The creator's argument: the same unit answers the same to every name it knows.
        for (const char* name : {"freq", "q", "db", "threshold", "dispdecay", "gain", "x", "pan", "legacyReset"})
            EXPECT_EQ(unit->FindParam(name), expected->FindParam(name)) << name;
        EXPECT_EQ(unit->CanProcessStereo(), row.fStereo);
        EXPECT_EQ(unit->GetFeedbackCount(), row.fFeedbacks);
        EXPECT_EQ(unit->GetLatency(), 0);
    }
}

TEST(CreatePlug, ModeAndConfigurationReachTheUnit)
{
    // Same class, different behaviour: a rising step through lp6 rises, through hp6 it jumps and decays.
    for (const char* name : {"lp6", "hp6"}) {
        SCOPED_TRACE(name);
        auto unit = CreatePlug(name, nullptr);
        unit->ResetAudio(44100.0f, 64, false);
        alignas(16) float block[64];
        std::fill(std::begin(block), std::end(block), 1.0f);
        bool silent = false;
        // Mono and in place: the same block serves as left and right channel and is overwritten
        // with the output.
        unit->Process(64, false, silent, block, block);
        if (std::string(name) == "lp6") {
            EXPECT_LT(block[0], block[63]);
        } else {
            EXPECT_GT(block[0], block[63]);
        }
    }
    // All three names go through CreateBiQuadPlug, so the differing answers come from the kind
    // passed to it: peak and shelf know "db" at index 2, notch answers -1.
    EXPECT_EQ(CreatePlug("bpPeak", nullptr)->FindParam("db"), 2);
    EXPECT_EQ(CreatePlug("lpShelf", nullptr)->FindParam("db"), 2);
    EXPECT_EQ(CreatePlug("notch12", nullptr)->FindParam("db"), -1);
}

TEST(CreatePlug, OtherNamesGiveNothing)
{
    for (const char* name : {"Gain", "gain ", "", "LP6", " lp6", "lp6\t", "satlimit", "lp12\n", "unknown"})
        EXPECT_EQ(CreatePlug(name, nullptr), nullptr) << '"' << name << '"';
    // The explicit length keeps the embedded NUL, giving a five-character string. A comparison
    // that stopped at the NUL would see "lp6" and wrongly make a unit.
    EXPECT_EQ(CreatePlug(std::string("lp6\0x", 5), nullptr), nullptr);
}

TEST(CreatePlug, EveryCallMakesAnIndependentUnit)
{
    auto first = CreatePlug("lp6", nullptr);
    auto second = CreatePlug("lp6", nullptr);
    ASSERT_NE(first, second);
    // A count of one shows that the factory keeps no owning reference to what it hands out.
    EXPECT_EQ(first.use_count(), 1);
    first->ResetAudio(44100.0f, 64, false);
    second->ResetAudio(44100.0f, 64, false);
    // Only the first unit gets the new setting. If the two shared parameters, equal input would
    // give equal output and the final comparison would fail.
    first->SetParam(0, 100.0f);
    alignas(16) float a[64], b[64];
    std::fill(std::begin(a), std::end(a), 1.0f);
    std::fill(std::begin(b), std::end(b), 1.0f);
    bool silent = false;
    first->Process(64, false, silent, a, a);
    second->Process(64, false, silent, b, b);
    EXPECT_NE(a[63], b[63]);
}

// The slots a unit does not specialise answer the interface's defaults.
TEST(CreatePlug, UnspecialisedSlotsAnswerTheDefaults)
{
    for (const char* name : kPlugNames) {
        auto unit = CreatePlug(name, nullptr);
        // Null is skipped here because EachRowMakesItsCreatorsUnit already fails on it.
        if (!unit)
            continue;
        SCOPED_TRACE(name);
        std::string text = "kept";
        float value = 7.0f;
        // A refused conversion must also leave its output argument alone, hence the marker value
        // 7.
        EXPECT_FALSE(unit->ConvertParamTextToValue(0, "1", value));
        EXPECT_EQ(value, 7.0f);
        EXPECT_EQ(unit->GetLatency(), 0);
        unit->Idle();
        // Units that report a feedback may answer with a live value, so the zero is required just
        // of those without one.
        if (unit->GetFeedbackCount() == 0) {
            EXPECT_EQ(unit->GetFeedback(0), 0.0f);
        }
        if (std::string(name) == "satLimit") {
            EXPECT_FALSE(unit->ConvertParamValueToText(0, 1.0f, text));
            EXPECT_EQ(text, "kept");
        }
    }
}

} // namespace
