// "beatVariation", "beatDecode" and "getBeatVariationModelInfo" through a window: tables in and out, the window's
// model cache (files read once per key, labels as separate instances), and what scripts may pass wrongly.

#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/dravel/DravelGUI/audioprocs/BeatVariationProcsFixture.h"

#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using BeatVariationProcs = cBeatVariationProcsTest;

// Sends groove tables through the beat procs of a window whose encoder and decoder are identity
// models, so a value can be followed from lane and step to its latent dimension and back. Models
// are built on first use and cached in the window's state by file paths and label; removing the
// files afterwards shows which calls still need them. Model files must therefore be saved before
// the first call that builds one, while wrongly typed tables are expected to fail before that. Lua
// tables here count steps from 1, so beatCell adds 1 to its zero-based step.
float beatCell(const LuaValueMap& table, const LuaValue& lane, size_t step)
{
    return static_cast<float>(table.at(lane).asTable().at(LuaValue(static_cast<double>(step + 1))).asNumber());
}

TEST_F(BeatVariationProcs, VariationsComeBackByLaneNameAndTheModelsAreReadOnce)
{
    saveModels();
    auto window = makeGraphWindow();
    // Amounts of 0.5 move nothing, so the identity models must return the table as it was, with
    // lanes under their names.
    const LuaValueList unchanged = call(*window, "beatVariation", modelArguments({grooveTable(), 0.5, 0.5}));
    ASSERT_EQ(unchanged.size(), 1u);
    const LuaValueMap& result = unchanged[0].asTable();
    ASSERT_EQ(result.size(), 2u);
    for (const auto& [label, g, names] : {std::tuple{"A", 1, std::vector<std::string>{"hat", "kick", "snare", "tom"}},
                                          std::tuple{"B", 10, std::vector<std::string>{"b1", "b2", "b3", "b4"}}}) {
        const LuaValueMap& lanes = result.at(LuaValue(label)).asTable();
        ASSERT_EQ(lanes.size(), 4u) << label;
        for (size_t l = 0; l < 4; ++l) {
            ASSERT_EQ(lanes.at(LuaValue(names[l])).asTable().size(), 16u);
            for (size_t s = 0; s < 16; ++s)
                EXPECT_EQ(beatCell(lanes, LuaValue(names[l]), s), grooveValue(g, l, s)) << label << names[l] << s;
        }
    }

    // Both models stay cached: with the files gone the same call gives the same values.
    removeModels();
    EXPECT_EQ(call(*window, "beatVariation", modelArguments({grooveTable(), 0.5, 0.5})), unchanged);
    // Grooves A and B have an instance each, and the second call added none.
    EXPECT_EQ(cAudioProcsState::of(*window).withBeatVariants([](cBeatVariantsCache& c) { return c.size(); }), 2u);

    // Dimension 0 is step 1 of the first lane in key order, dimension 1 step 1 of the second; the bounds default to
    // 0 and 1 each by itself.
    struct Case
    {
        // Follows the two amounts: the encode-only flag, then a low and a high bound for dimension
        // 0 and the same for dimension 1.
        LuaValueList extra;
        float hat;
        float kick;
    };
    // Amount 0 puts dimension 0 at its low bound and amount 1 puts dimension 1 at its high bound.
    // In the last row the ranges are -7 to 9 and -2 to 5, giving -7 and 5.
    const std::vector<Case> cases = {
        {{false}, 0.0f, 1.0f},
        {{false, -7.0}, -7.0f, 1.0f},
        {{false, -7.0, 9.0, -2.0, 5.0}, -7.0f, 5.0f},
    };
    for (const Case& c : cases) {
        LuaValueList args = modelArguments({grooveTable(), 0.0, 1.0});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const LuaValueMap moved = call(*window, "beatVariation", args).at(0).asTable();
        for (const char* label : {"A", "B"}) {
            const LuaValueMap& lanes = moved.at(LuaValue(label)).asTable();
            // The table is sorted by key, so the first entry is hat in A and b1 in B.
            EXPECT_EQ(beatCell(lanes, lanes.begin()->first, 0), c.hat) << label;
            EXPECT_EQ(beatCell(lanes, std::next(lanes.begin())->first, 0), c.kick) << label;
            // Step 2 of the second lane is dimension 5, which neither amount touches: 1 + 5 / 8 =
            // 1.625 in A, 10.625 in B.
            EXPECT_EQ(beatCell(lanes, std::next(lanes.begin())->first, 1), grooveValue(label[0] == 'A' ? 1 : 10, 1, 1));
        }
    }
}

TEST_F(BeatVariationProcs, EncodeOnlyGivesTheLatentArrays)
{
    saveModels();
    auto window = makeGraphWindow();
    // The flag skips the moves as well as the decoding: with amounts 0 and 1, dimension 0 of A
    // still reads 1, not 0.
    const LuaValueMap result =
        call(*window, "beatVariation", modelArguments({grooveTable(), 0.0, 1.0, true})).at(0).asTable();
    for (const auto& [label, g] : {std::pair{"A", 1}, std::pair{"B", 10}}) {
        const LuaValueMap& latent = result.at(LuaValue(label)).asTable();
        ASSERT_EQ(latent.size(), 64u);
        // Index i is step i / 4 of lane i % 4, both from zero. For i = 6 that is step 1 of lane 2,
        // and A holds 1 + 6 / 8 = 1.75 under key 7.
        for (size_t i = 0; i < 64; ++i)
            EXPECT_EQ(latent.at(LuaValue(static_cast<double>(i + 1))).asNumber(), grooveValue(g, i % 4, i / 4)) << i;
    }
}

TEST_F(BeatVariationProcs, DecodeSharesTheVariationModelUnderLabelAAndBuildsOneForANewLabel)
{
    saveModels();
    auto window = makeGraphWindow();
    const LuaValueMap latent = call(*window, "beatVariation", modelArguments({grooveTable(), 0.5, 0.5, true}))
                                   .at(0)
                                   .asTable()
                                   .at(LuaValue("A"))
                                   .asTable();
    cAudioProcsState& state = cAudioProcsState::of(*window);
    // Keeps the address of the instance the first call built, so later lookups can be checked for
    // identity, not just equality.
    QIM::cBeatVariants* modelA = state.withBeatVariants(
        [&](cBeatVariantsCache& c) { return &c.getBeatVariantModel(key("A"), kDomain, kEncoder, kDecoder); });

    // With the files gone, decoding under label A can succeed only from the cache.
    removeModels();
    const LuaValueMap decoded = call(*window, "beatDecode", modelArguments({latent, "A"})).at(0).asTable();
    ASSERT_EQ(decoded.size(), 4u);
    for (size_t l = 0; l < 4; ++l) {
        // A latent array carries no lane names, so decoded lanes are keyed 1 to 4 in the order
        // they were encoded.
        const LuaValueMap& lane = decoded.at(LuaValue(static_cast<double>(l + 1))).asTable();
        ASSERT_EQ(lane.size(), 16u);
        for (size_t s = 0; s < 16; ++s)
            EXPECT_EQ(lane.at(LuaValue(static_cast<double>(s + 1))).asNumber(), grooveValue(1, l, s));
    }
    // A new label reads the files again: gone, it fails and caches nothing; back, it makes a third instance.
    EXPECT_NE(failure(*window, "beatDecode", modelArguments({latent, "C"})), "no error");
    EXPECT_EQ(state.withBeatVariants([](cBeatVariantsCache& c) { return c.size(); }), 2u);
    saveModels();
    EXPECT_EQ(call(*window, "beatDecode", modelArguments({latent, "C"})).at(0).asTable(), decoded);
    state.withBeatVariants([&](cBeatVariantsCache& c) {
        // Counted before the lookups below, so they cannot affect the number.
        EXPECT_EQ(c.size(), 3u);
        EXPECT_EQ(&c.getBeatVariantModel(key("A"), kDomain, kEncoder, kDecoder), modelA);
        EXPECT_NE(&c.getBeatVariantModel(key("C"), kDomain, kEncoder, kDecoder), modelA);
    });
}

TEST_F(BeatVariationProcs, ModelInfoIsTheEncodersMetadataAsJson)
{
    saveModels();
    auto window = makeGraphWindow();
    const std::string info = call(*window, "getBeatVariationModelInfo", modelArguments()).at(0).asString();
    EXPECT_NE(info.find('\n'), std::string::npos) << "not all on one line";
    // var compares objects by identity: equal vars write the same one-line text.
    const auto oneLine = [](const juce::String& json) { return juce::JSON::toString(juce::JSON::parse(json), true); };
    EXPECT_EQ(oneLine(info), oneLine(kMetadata)) << info;
    // Shared with "beatVariation" under label "A".
    EXPECT_EQ(cAudioProcsState::of(*window).withBeatVariants([](cBeatVariantsCache& c) { return c.size(); }), 1u);
}

TEST_F(BeatVariationProcs, ScriptMistakesFailWithTheirErrors)
{
    auto window = makeGraphWindow();
    // No model file exists yet: each of these fails before a model is read.
    LuaValueMap noB;
    noB[LuaValue("A")] = grooveLanes(1, {"hat", "kick", "snare", "tom"});
    LuaValueMap badA = noB;
    // A lane key of 5 is added to a table that also lacks B. The expected error is about the key,
    // which shows that A's lanes are read before B is looked up.
    badA[LuaValue("A")].asTable()[LuaValue(5.0)] = LuaValueMap{};
    LuaValueMap stepNotANumber = grooveTable();
    stepNotANumber[LuaValue("B")].asTable()[LuaValue("b2")].asTable()[LuaValue(3.0)] = "loud";
    LuaValueMap stepKeyText = grooveTable();
    stepKeyText[LuaValue("A")].asTable()[LuaValue("kick")].asTable()[LuaValue("x")] = 1.0;
    struct Case
    {
        const char* name;
        const char* proc;
        LuaValueList args;
        std::string error;
    };
    const std::string typeError = Diluculum::LuaTypeError("number", "string").what();
    // The missing-key text is libc++'s message for std::map::at, so another standard library would
    // need another expectation.
    const std::vector<Case> cases = {
        {"groove without B", "beatVariation", modelArguments({noB, 0.5, 0.5}), "map::at:  key not found"},
        {"A read before B is missed", "beatVariation", modelArguments({badA, 0.5, 0.5}),
         Diluculum::LuaTypeError("string", "number").what()},
        {"a step value that is text", "beatVariation", modelArguments({stepNotANumber, 0.5, 0.5}), typeError},
        {"a step key that is text", "beatVariation", modelArguments({stepKeyText, 0.5, 0.5}), typeError},
        {"amount that is text", "beatVariation", modelArguments({grooveTable(), "half", 0.5}), typeError},
        {"latent value that is text", "beatDecode", modelArguments({LuaValueMap{{LuaValue(1.0), LuaValue("x")}}, "A"}),
         typeError},
        {"latent key that is text", "beatDecode", modelArguments({LuaValueMap{{LuaValue("k"), LuaValue(1.0)}}, "A"}),
         typeError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(*window, c.proc, c.args), c.error) << c.name;
    EXPECT_EQ(cAudioProcsState::of(*window).withBeatVariants([](cBeatVariantsCache& c) { return c.size(); }), 0u);

    // From here the values have the right types but wrong counts, and the size errors come from
    // the model, so the files must exist.
    saveModels();
    LuaValueMap threeLanes = grooveTable();
    threeLanes[LuaValue("A")].asTable().erase(LuaValue("tom"));
    LuaValueMap shortLatent;
    for (int i = 1; i <= 63; ++i)
        shortLatent[LuaValue(static_cast<double>(i))] = 0.0;
    // The label would be argument 5, after the domain, two file names and the latent table; the
    // proc's own name is not counted.
    const std::vector<Case> sized = {
        {"three lanes", "beatVariation", modelArguments({threeLanes, 0.5, 0.5}),
         "cBeatVariants: groove is not 4 lanes of 16 steps"},
        {"63 latent values", "beatDecode", modelArguments({shortLatent, "A"}),
         "cBeatVariants: latent vector shorter than 64"},
        {"no label", "beatDecode", modelArguments({shortLatent}), "proc beatDecode: argument 5 is missing (4 given)"},
    };
    for (const Case& c : sized) {
        const std::string error = failure(*window, c.proc, c.args);
        // Searches for the text inside the error, so wording around it does not matter.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(BeatVariationProcs, AnEncoderWithoutLatentDimBuildsNothing)
{
    saveModels("");
    auto window = makeGraphWindow();
    for (const char* proc : {"getBeatVariationModelInfo", "beatVariation"}) {
        LuaValueList args = modelArguments();
        if (std::string(proc) == "beatVariation")
            args = modelArguments({grooveTable(), 0.5, 0.5});
        EXPECT_EQ(failure(*window, proc, args), "cBeatVariants: encoder metadata lacks a positive latent_dim") << proc;
    }
    // Construction failed in both calls, and a failed build leaves no entry behind.
    EXPECT_EQ(cAudioProcsState::of(*window).withBeatVariants([](cBeatVariantsCache& c) { return c.size(); }), 0u);
}

} // namespace
} // namespace DravelTest
