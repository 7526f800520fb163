/*
 * Exercises the helpers that keep a parameter's metadata in companion objects of the same store,
 * named after the parameter with a dotted suffix such as "Knob.meta". Each test starts with a
 * fresh store from the fixture, creates parameters, calls a helper and reads the result back by
 * name or id. The cached form is checked for when it parses again, how much it reads and what it
 * traces. Later tests cover default specs and the "Set_" objects, which hold lists of parameter
 * ids.
 */
#include "platform/common/model/MetaParams.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/cCachedMetaData.h"
#include "tests/support/TraceCapture.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace Model;

namespace {

class MetaParams : public ::testing::Test
{
protected:
    std::shared_ptr<iStore> fStore = ModelStore_createInstance(64);

    std::string text(int id)
    {
        std::string out;
        return fStore->getString(id, out);
    }
};

} // namespace

TEST_F(MetaParams, CompanionsAreCreatedWithTheirDefaultOnlyOnce)
{
    const int size = createMeta(fStore, "Knob", "Size", 4.0f);
    EXPECT_EQ(fStore->nameToId("Knob.Size"), size);
    EXPECT_EQ(fStore->getType(size), 0);
    EXPECT_EQ(fStore->getFloat(size), 4.0f);
    fStore->setFloat(size, 5.0f);
    // Asking again finds the existing companion: the id is the same and the 5.0 set in between is
    // not put back to the default.
    EXPECT_EQ(createMeta(fStore, "Knob", "Size", 4.0f), size);
    EXPECT_EQ(fStore->getFloat(size), 5.0f);

    const int meta = createMetaString(fStore, "Knob", "meta", "{ 0.5, 0 }");
    EXPECT_EQ(fStore->nameToId("Knob.meta"), meta);
    EXPECT_EQ(fStore->getType(meta), 1);
    EXPECT_EQ(text(meta), "{ 0.5, 0 }");
    // The text has 10 characters, and the NUL makes 11.
    EXPECT_EQ(fStore->getDataSize(meta), 11) << "stored as a C string with its terminator";
    EXPECT_EQ(createMetaString(fStore, "Knob", "meta", "{ 1, 1 }"), meta);
    EXPECT_EQ(text(meta), "{ 0.5, 0 }");
}

TEST_F(MetaParams, NameToIdThrowOnFail)
{
    const int id = fStore->create("Gain", 0);
    EXPECT_EQ(nameToIdThrowOnFail(fStore, "Gain"), id);

    // Comparing the count before and after shows that a failed lookup creates no object.
    const int count = fStore->getObjectCount();
    try {
        nameToIdThrowOnFail(fStore, "Missing");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such model param: Missing");
    }
    EXPECT_EQ(fStore->getObjectCount(), count);
}

TEST_F(MetaParams, DataAsText)
{
    const int f = fStore->create("F", 0);
    fStore->setFloat(f, 0.5f);
    const int big = fStore->create("Big", 0);
    fStore->setFloat(big, 1234567.0f);
    const int s = fStore->create("S", 1);
    fStore->setData(s, "abcdef", -1);

    // The old content shows that the helper replaces the text instead of appending to it.
    std::string out = "previous";
    EXPECT_EQ(getDataAsText(fStore, f, out, -1), "0.5");
    // Six significant digits are kept, so 1234567 is rounded and turns to exponent form.
    EXPECT_EQ(getDataAsText(fStore, big, out, -1), "1.23457e+06");
    EXPECT_EQ(getDataAsText(fStore, s, out, -1), "abcdef");
    // The last argument limits the characters: 2 cuts "abcdef" to "ab", 0 gives nothing and -1
    // sets no limit.
    EXPECT_EQ(getDataAsText(fStore, s, out, 2), "ab");
    EXPECT_EQ(getDataAsText(fStore, s, out, 0), "");
    EXPECT_EQ(&getDataAsText(fStore, f, out, 10), &out);
}

TEST_F(MetaParams, CachedMetaDataReparsesOnlyAfterAChange)
{
    cCachedMetaData cached;
    cached.fStore = fStore;
    cached.fMetaId = createMetaString(fStore, "P", "meta", "{ 0.5, 1, 20, 20000, 0.5, \"@format,%0.0f Hz\" }");
    cached.fWithTexts = true;
    EXPECT_EQ(cached.get().fScale.fType, Log);
    EXPECT_EQ(*cached.get().fFormat, "%0.0f Hz");

    // Writing to the store does not reach the cache by itself; whoever changes the spec has to
    // call flagAsChanged() before get() parses again.
    fStore->setData(cached.fMetaId, "{ 0.25, 0, 0, 10 }", -1);
    EXPECT_EQ(cached.get().fScale.fType, Log) << "not re-parsed before the change is flagged";
    cached.flagAsChanged();
    EXPECT_EQ(cached.get().fScale.fType, Linear);
    EXPECT_EQ(cached.get().fScale.fMax, 10.0f);
    EXPECT_EQ(cached.get().fDefault, 0.25f);
    // The new spec has no "@format" text, so the one from the earlier parse must be gone and not
    // linger.
    EXPECT_FALSE(cached.get().fFormat);

    cached.fWithTexts = false;
    fStore->setData(cached.fMetaId, "{ 0.75, 0, 0, 1, 0.5, \"@format,%g\" }", -1);
    // Parses at once, without a flag, so fData can be read directly afterwards.
    cached.updateCachedMetaData();
    EXPECT_EQ(cached.fData.fDefault, 0.75f);
    EXPECT_FALSE(cached.fData.fFormat) << "texts are read only when asked for";
}

TEST_F(MetaParams, CachedMetaDataReadsAtMost511Bytes)
{
    const std::string head = "{ 0.5, 0, 0, 1, 0.5, \"@format,";
    const std::string spec = head + std::string(600, 'x') + "\" }";
    cCachedMetaData cached;
    cached.fStore = fStore;
    cached.fMetaId = createMetaString(fStore, "P", "meta", spec.c_str());
    cached.fWithTexts = true;
    ASSERT_TRUE(cached.get().fFormat);
    // The head takes 30 of the 511 bytes, which leaves 481 of the 600 x's. The closing quote is
    // cut off as well, and the format still counts, running to the end of what was read.
    EXPECT_EQ(*cached.get().fFormat, std::string(511 - head.size(), 'x'));
}

TEST_F(MetaParams, CachedMetaDataTracesUpdatesOfMonitoredSpecs)
{
    cCachedMetaData cached;
    cached.fStore = fStore;
    cached.fMetaId = createMetaString(fStore, "P", "meta", "{ 0.5, 0 }");
    const std::vector<std::string> fragments{"P.meta"};
    // The expected line is a [DEBUG] one, so verbose tracing is switched on for this test and off
    // again at its end.
    QIM::verboseTracing(true, false);

    auto updateLines = [&] {
        // A new capture for each call, so only the lines of this one update are counted.
        DravelTest::cTraceCapture capture;
        cached.updateCachedMetaData();
        int found = 0;
        for (const std::string& line : capture.lines())
            if (line.find("[DEBUG] cCachedMetaData: meta spec updated: P.meta: { 0.5, 0 }\r\n") != std::string::npos)
                ++found;
        return found;
    };
    EXPECT_EQ(updateLines(), 0);
    // The same update traced nothing before; the line appears only once a monitored name fragment
    // matches "P.meta".
    fStore->setMonitor(true, &fragments);
    EXPECT_EQ(updateLines(), 1);
    QIM::verboseTracing(false, false);
}

namespace {

std::vector<int> idArray(const std::shared_ptr<iStore>& store, const char* name)
{
    const int id = store->nameToId(name);
    if (id == -1)
        return {};
    // The object's data is a packed array of 4-byte ids, so its byte size divided by 4 gives the
    // count, and copyData() takes bytes again.
    std::vector<int> ids(static_cast<std::size_t>(store->getDataSize(id)) / 4);
    store->copyData(id, ids.data(), static_cast<int>(ids.size() * 4));
    return ids;
}

} // namespace

TEST_F(MetaParams, GetMetaDataParsesTheCompanionWithTexts)
{
    const int plain = fStore->create("Plain", 0);
    cMetaData out;
    // A value no spec here contains: still finding it after the failed call proves that out was
    // left alone.
    out.fDefault = 42.0f;
    EXPECT_FALSE(getMetaData(fStore, plain, out));
    EXPECT_EQ(out.fDefault, 42.0f);
    EXPECT_EQ(fStore->nameToId("Plain.meta"), -1);

    const int knob = fStore->create("Knob", 0);
    createMetaString(fStore, "Knob", "meta", metaSpecString("hello").c_str());
    EXPECT_TRUE(getMetaData(fStore, knob, out));
    EXPECT_EQ(out.fDefault, 0.0f);
    ASSERT_TRUE(out.fDefaultText);
    EXPECT_EQ(*out.fDefaultText, "hello");
}

TEST_F(MetaParams, InitMetaParamsInstallsTheDefaultSpecOnlyWhereNoneExists)
{
    fStore->create("A", 0);
    initMetaParams(fStore, false, "", "A", 0.25f, false);
    EXPECT_EQ(text(fStore->nameToId("A.meta")), metaSpec(0.25f, Disabled, 0, 1, 0.5f, "%f"));
    // The spec from the first call stays, so 0.75 must not replace 0.25.
    initMetaParams(fStore, false, "", "A", 0.75f, false);
    EXPECT_EQ(text(fStore->nameToId("A.meta")), metaSpec(0.25f, Disabled, 0, 1, 0.5f, "%f"));

    fStore->create("NoDefault", 0);
    // With this default no spec is made, yet the parameter still joins its set.
    initMetaParams(fStore, true, "Main", "NoDefault", -9876.0f, false);
    EXPECT_EQ(fStore->nameToId("NoDefault.meta"), -1);
    EXPECT_EQ(idArray(fStore, "Set_Main"), std::vector<int>{fStore->nameToId("NoDefault")});

    fStore->create("Name", 1);
    initMetaParams(fStore, false, "", "Name", "Untitled", false);
    EXPECT_EQ(text(fStore->nameToId("Name.meta")), metaSpecString("Untitled"));
}

TEST_F(MetaParams, EveryDefaultGetsItsOwnSpecAnyNumberOfTimes)
{
    // More distinct defaults than a thread keeps made specs, the two zeros among them, asked for twice over.
    fStore = ModelStore_createInstance(2048);
    // 0.0f and -0.0f compare equal, so made specs looked up by plain float comparison could hand
    // one zero the spec of the other.
    std::vector<float> defaults = {0.0f, -0.0f, 1e-30f, std::numeric_limits<float>::infinity()};
    for (int k = 0; k < 300; ++k)
        defaults.push_back(static_cast<float>(k) / 7.0f - 3.0f);
    // The round is part of the name, so the second pass asks for the same 304 defaults on new
    // parameters. That makes 608 parameters with as many companions, hence the larger store.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < defaults.size(); ++i) {
            const std::string name = "P" + std::to_string(round) + "_" + std::to_string(i);
            fStore->create(name.c_str(), 0);
            initMetaParams(fStore, false, "", name, defaults[i], false);
            ASSERT_EQ(text(fStore->nameToId((name + ".meta").c_str())),
                      metaSpec(defaults[i], Disabled, 0, 1, 0.5f, "%f"))
                << defaults[i];
        }
}

TEST_F(MetaParams, InitMetaParamsAddsToTheSetsOnce)
{
    const int a = fStore->create("A", 0);
    const int b = fStore->create("B", 0);
    initMetaParams(fStore, true, "Osc", "A", 0.5f, true);
    initMetaParams(fStore, true, "Osc", "B", 0.5f, false);
    // A repeated call must not enter A's id a second time in either set.
    initMetaParams(fStore, true, "Osc", "A", 0.5f, true);
    EXPECT_EQ(idArray(fStore, "Set_Osc"), (std::vector<int>{a, b}));
    EXPECT_EQ(idArray(fStore, "Set_State"), std::vector<int>{a});
    EXPECT_LT(fStore->nameToId("Set_State"), fStore->nameToId("Set_Osc")) << "the state set comes first";

    // Both sets exist by now, so an equal count shows that the failing call left no "Missing.meta"
    // behind.
    const int count = fStore->getObjectCount();
    try {
        initMetaParams(fStore, true, "Osc", "Missing", "x", true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such model param: Missing");
    }
    EXPECT_EQ(fStore->getObjectCount(), count);
}
