// The kit-piece scan: the file-name rules, the fill between sampled notes, tuning tables, and a whole scan of a
// domain through the globals with the sampler doubles.

#include "dravel/globals/cKitPieceScanners.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/SamplerDoubles.h"
#include "tests/support/TraceCapture.h"

#include <clocale>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Spells out one run of a fill plan as pairs of target note and source note, both ends included:
// filled(36, 40, 36) gives five pairs. The tests in this file go from such pure rules (fill,
// names, tuning) to a full scan, where the same numbers come back as notes of kit piece 100.
std::vector<std::pair<int, int>> filled(int from, int to, int source)
{
    std::vector<std::pair<int, int>> out;
    for (int t = from; t <= to; ++t)
        out.emplace_back(t, source);
    return out;
}

// Keeps the parts in the order given. The plan is compared as a sequence, so its order counts as
// well as its content.
std::vector<std::pair<int, int>> joined(std::initializer_list<std::vector<std::pair<int, int>>> parts)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KitPieceNames, RangeFillTakesTheNearerThirdFromBelowAndSpansUpTo120)
{
    // Between 36 and 48 lie 12 steps. A third of them, 4, goes to the lower sample, which reaches
    // up to 40; notes 41 to 47 take the upper one. Below the first sample the fill goes down to
    // 12, above the last it ends at 93.
    EXPECT_EQ(rangeFillPlan({36, 48}),
              joined({filled(12, 35, 36), filled(36, 40, 36), filled(41, 47, 48), filled(48, 93, 48)}));
    // In the plan above the fill ends 45 notes past the last sample. From 110 that would be 155,
    // so the end is held at 120, while the lower end is still 12.
    EXPECT_EQ(rangeFillPlan({110}), joined({filled(12, 109, 110), filled(110, 120, 110)}));
    EXPECT_TRUE(rangeFillPlan({}).empty());
}

TEST(KitPieceNames, IdAndCodeAtTheirPositionsShortOrNonNumericNamesAreInvalid)
{
    // The id is six digits at position 0, or at 12 in a prefixed name, and the code is three
    // characters after the underscore. So "000100_036" needs ten characters where a code is asked
    // for, and "000100_03" falls one short. Signs and "0x" are no digits and make the id invalid.
    const struct
    {
        const char* name;
        bool withCode;
        bool valid;
        int id;
        const char* code;
    } cases[] = {
        {"000100_036.stackv3", true, true, 100, "036"},
        {"000100_rim.stackdata", true, true, 100, "rim"},
        {"ab--cdefghij000042_007.stackv3", true, true, 42, "007"},
        {"000100.kpinfo", false, true, 100, ""},
        {"ab--cdefghij000042.kpinfo", false, true, 42, ""},
        {"0x0100.kpinfo", false, false, 0, ""},
        {"-00100.kpinfo", false, false, 0, ""},
        {"ab--000100.kpinfo", false, false, 0, ""}, // prefixed, too short for the id at 12
        {"00010", false, false, 0, ""},
        {"000100_03", true, false, 0, ""}, // too short for the code
        {"", false, false, 0, ""},
    };
    for (const auto& c : cases) {
        int id = 0;
        std::string code;
        // A null pointer asks for the id alone, so a name without a code can still be valid.
        EXPECT_EQ(kitPieceNameParts(c.name, id, c.withCode ? &code : nullptr), c.valid) << c.name;
        // On a refusal the outputs are not compared; callers should go by the return value only.
        if (c.valid) {
            EXPECT_EQ(id, c.id) << c.name;
            EXPECT_EQ(code, c.code) << c.name;
        }
    }
}

TEST(KitPieceNames, StrokeTypesNumberedFirstThenNamesGetTheNextId)
{
    tStrokeTypeIds ids;
    enterNumberedStrokeTypes(ids);
    // The numbered types take 127 entries, and "rim" as the first name gets 127. Asking for it
    // again returns the same id, so ids stay stable during a scan.
    EXPECT_EQ(ids.size(), 127u);
    EXPECT_EQ(ids.at("042"), 42);
    EXPECT_EQ(strokeTypeIdEntering(ids, "rim"), 127);
    EXPECT_EQ(strokeTypeIdEntering(ids, "edge"), 128);
    EXPECT_EQ(strokeTypeIdEntering(ids, "rim"), 127);
    enterNumberedStrokeTypes(ids);
    // 127 numbered types and two names: entering the numbers again adds nothing and does not
    // disturb the names.
    EXPECT_EQ(ids.size(), 129u);
}

// Tuning of notes 0 to 127 of one kit piece; returns the pitch factors that changed.
std::map<int, double> tuned(const std::string& table)
{
    // One sample per note, made when the table first asks for it, so two rows for the same note
    // would act on the same object.
    std::map<int, std::shared_ptr<cRecordingMultiSample>> samples;
    applyTuningTable(table, [&](int note) {
        auto& s = samples[note];
        if (!s)
            s = std::make_shared<cRecordingMultiSample>();
        return s;
    });
    std::map<int, double> changed;
    // A factor of 1.0 counts as unchanged, so a row of 0 cents looks the same here as no row.
    for (const auto& [note, s] : samples)
        if (s->fPitchFactor != 1.0)
            changed[note] = s->fPitchFactor;
    return changed;
}

TEST(KitPieceTuning, RowsAfterTheHeaderScaleThePitchByTheirCents)
{
    // The factor is 2^(cents/1200): 100 cents give about 1.0595, -1200 cents give 0.5.
    const double semitone = std::pow(2.0, 1.0 / 12);
    EXPECT_EQ(tuned("note,cents\n38,100\n40,0\n"), (std::map<int, double>{{38, semitone}}));
    EXPECT_EQ(tuned("38,100\n"), (std::map<int, double>{}));       // the header only
    EXPECT_EQ(tuned("note\n38,100\n"), (std::map<int, double>{})); // a header of one field
    // Rows with a missing note or missing cents, with a single field, or with a note outside 0 to
    // 127 are skipped without ending the table. The last row still counts, carriage return
    // included.
    EXPECT_EQ(tuned("n,c\n,100\n38,\n38\n128,100\n-1,100\n127,-1200\r\n"), (std::map<int, double>{{127, 0.5}}));
    EXPECT_EQ(tuned(""), (std::map<int, double>{}));
}

TEST(KitPieceTuning, CentsAreReadTheSameInACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no de_DE locale";
    const auto result = tuned("n,c\n38,\"50.5\"\n");
    // Put back before the assertion, which leaves the test on failure and would carry the German
    // locale into later tests.
    std::setlocale(LC_NUMERIC, old.c_str());
    ASSERT_EQ(result.size(), 1u);
    // A parser that followed the locale would stop at the point and read 50 instead of 50.5.
    EXPECT_DOUBLE_EQ(result.at(38), std::pow(2.0, 50.5 / 1200));
}

class KitPieceScan : public cGlobalsFixture
{
protected:
    // Kit piece 100 has samples for 36, 48 and "rim". Note 48 comes in two formats with different
    // text, to show which is taken. Piece 200 has a sample but no .kpinfo, and three names carry
    // an invalid id.
    void putContent()
    {
        put("app", "kits/000100.kpinfo", "");
        put("app", "kits/0x0100.kpinfo", "");
        put("app", "kits/ab--000100.kpinfo", "");
        put("app", "kits/000100_036.stackv3", "s36");
        put("app", "kits/000100_048.stackv3", "s48 v3");
        put("app", "kits/000100_048.stackdata", "s48 data");
        put("app", "kits/000100_rim.stackv3", "rim");
        put("app", "kits/000200_036.stackv3", "no kit piece");
        put("app", "kits/0y0100_036.stackv3", "bad");
        put("app", "100_mods.txt", "note,cents\n38,100\n48,0\n");
    }
};

TEST_F(KitPieceScan, ScansKitPiecesFillsNotesTunesAndStartsTheManagerOnce)
{
    putContent();
    // Has to exist before the scan, which throws when no sampler is registered.
    cSamplerDoubles sampler;
    cTraceCapture capture;
    const pDravelGlobals globals = getDravelGlobals();
    globals->scanKitPieceInfo({"app"});

    ASSERT_TRUE(sampler.fManager);
    EXPECT_EQ(globals->getSampleManager(), sampler.fManager);
    EXPECT_EQ(sampler.fManager->fStarts, 1);
    EXPECT_NE(
        std::find(sampler.fManager->fScannedFiles.begin(), sampler.fManager->fScannedFiles.end(), "000100_036.stackv3"),
        sampler.fManager->fScannedFiles.end());

    const auto at = [&](int note) { return recorded(globals->getKitPieceInfo(100, note)); };
    ASSERT_TRUE(at(36));
    EXPECT_EQ(at(36)->fName, "000100_036.stackv3");
    EXPECT_EQ(at(36)->fStackText, "s36");
    EXPECT_EQ(at(36)->fOne, 1);
    EXPECT_EQ(at(36)->fSixteen, 16.0f);
    EXPECT_EQ(at(36)->fNoteOffset, 0);
    ASSERT_TRUE(at(12));
    EXPECT_EQ(at(12)->fName, "000100_036.stackv3 Ranged generated");
    // Note 12 is played from the sample of 36, so the offset is target minus source: 12 - 36 =
    // -24.
    EXPECT_EQ(at(12)->fNoteOffset, -24);
    ASSERT_TRUE(at(41));
    // Note 41 belongs to the sample of 48 (41 - 48 = -7), and its text shows that .stackdata is
    // preferred to .stackv3.
    EXPECT_EQ(at(41)->fStackText, "s48 data");
    EXPECT_EQ(at(41)->fNoteOffset, -7);
    EXPECT_TRUE(at(93));
    EXPECT_FALSE(at(94));
    EXPECT_FALSE(at(11));
    // Without a .kpinfo the id is no kit piece, and its sample is left out.
    EXPECT_FALSE(globals->getKitPieceInfo(200, 36));

    EXPECT_EQ(globals->strokeTypeNameToId("rim"), 127);
    EXPECT_EQ(globals->strokeTypeNameToId("042"), 42);
    // Looking up an unknown name gives -1, unlike the scan, which hands out the next id.
    EXPECT_EQ(globals->strokeTypeNameToId("never"), -1);
    ASSERT_TRUE(at(127));
    EXPECT_EQ(at(127)->fStackText, "rim");

    // Note 38 has no sample of its own but one generated from 36. That it is tuned shows that the
    // tuning table is applied after the fill.
    EXPECT_DOUBLE_EQ(at(38)->fPitchFactor, std::pow(2.0, 1.0 / 12));
    EXPECT_EQ(at(48)->fPitchFactor, 1.0);

    for (const char* bad : {"0x0100.kpinfo", "ab--000100.kpinfo", "0y0100_036.stackv3"})
        EXPECT_EQ(capture.linesContaining(std::string("Invalid id in stack file name: ") + bad).size(), 1u) << bad;

    // Once in the life of the globals, whatever the domains.
    const auto manager = sampler.fManager;
    globals->scanKitPieceInfo({"user", "app"});
    EXPECT_EQ(sampler.fManager, manager);
    EXPECT_EQ(manager->fStarts, 1);
}

TEST_F(KitPieceScan, WithoutASamplerTheScanThrowsAndALaterCallStillRuns)
{
    putContent();
    const pDravelGlobals globals = getDravelGlobals();
    // The failed scan must not use up the single run the globals allow: the call below, with a
    // sampler registered, does the full work.
    EXPECT_THROW(globals->scanKitPieceInfo({"app"}), std::runtime_error);
    EXPECT_FALSE(globals->getSampleManager());
    cSamplerDoubles sampler;
    globals->scanKitPieceInfo({"app"});
    EXPECT_TRUE(globals->getKitPieceInfo(100, 36));
}

TEST_F(KitPieceScan, TheFirstMultisampleOfAStrokeTypeWins)
{
    put("app", "000100.kpinfo", "");
    put("app", "000100_rim.stackv3", "first");
    // The prefix does not count: both names give id 100 and code "rim", and so compete for the
    // same slot, 127.
    put("app", "ab--cdefghij000100_rim.stackv3", "second");
    cSamplerDoubles sampler;
    // The line about the skipped multisample is looked for in the trace, so verbose tracing stays
    // on until the scan is over.
    QIM::verboseTracing(true, false);
    cTraceCapture capture;
    const pDravelGlobals globals = getDravelGlobals();
    globals->scanKitPieceInfo({"app"});
    QIM::verboseTracing(false, false);
    ASSERT_TRUE(globals->getKitPieceInfo(100, 127));
    EXPECT_EQ(capture.linesContaining("Skipping already inserted multisample 100").size(), 1u);
    EXPECT_EQ(globals->strokeTypeNameToId("rim"), 127);
}

} // namespace
