#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cCachedMetaData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class MetaParams : public ::testing::Test
{
protected:
    std::string text(const char* name)
    {
        std::string out;
        return fStore->getString(fStore->nameToId(name), out);
    }
    std::vector<int> idList(const char* name)
    {
        const int id = fStore->nameToId(name);
        std::vector<int> ids(static_cast<size_t>(fStore->getDataSize(id)) / 4);
        fStore->copyData(id, ids.data(), static_cast<int>(ids.size() * 4));
        return ids;
    }

    Model::pStore fStore = ModelStore_createInstance(100);
};

TEST_F(MetaParams, CompanionsGetTheirValueOnlyWhenCreated)
{
    const int made = Model::createMeta(fStore, "Gain", "Smooth", 0.25f);
    EXPECT_EQ(made, fStore->nameToId("Gain.Smooth"));
    EXPECT_EQ(fStore->getFloat(made), 0.25f);
    fStore->setFloat(made, 0.75f);
    EXPECT_EQ(Model::createMeta(fStore, "Gain", "Smooth", 0.25f), made);
    EXPECT_EQ(fStore->getFloat(made), 0.75f);

    const int meta = Model::createMetaString(fStore, "Gain", "meta", "{ 0.5 }");
    EXPECT_EQ(fStore->getType(meta), 1);
    EXPECT_EQ(fStore->getDataSize(meta), 8); // a C string with its terminator
    EXPECT_EQ(text("Gain.meta"), "{ 0.5 }");
    EXPECT_EQ(Model::createMetaString(fStore, "Gain", "meta", "{ 0.1 }"), meta);
    EXPECT_EQ(text("Gain.meta"), "{ 0.5 }");
}

TEST_F(MetaParams, NameToIdThrowOnFailNamesTheMissingObjectAndCreatesNothing)
{
    const int gain = fStore->create("Gain", 0);
    EXPECT_EQ(Model::nameToIdThrowOnFail(fStore, "Gain"), gain);
    const int count = fStore->getObjectCount();
    try {
        Model::nameToIdThrowOnFail(fStore, "Nope");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such model param: Nope");
    }
    EXPECT_EQ(fStore->getObjectCount(), count);
}

TEST_F(MetaParams, DataAsText)
{
    const int f = fStore->create("F", 0);
    fStore->setFloat(f, 0.5f);
    const int s = fStore->create("S", 1);
    fStore->setData(s, "abcdef", -1);
    struct Case
    {
        int id;
        int maxLength;
        const char* expected;
    } cases[] = {{f, -1, "0.5"}, {f, 1, "0"}, {s, -1, "abcdef"}, {s, 2, "ab"}, {s, 6, "abcdef"}, {s, 0, ""}};
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(Model::getDataAsText(fStore, c.id, out, c.maxLength), c.expected) << c.id << " " << c.maxLength;
    }
}

TEST_F(MetaParams, InitMetaParamsJoinsSetsOnceAndWritesTheDefaultSpecOnlyWhereNone)
{
    const int a = fStore->create("Blk.A", 0);
    const int b = fStore->create("Blk.B", 0);
    initMetaParams(fStore, true, "Blk", "Blk.A", 0.3f, true);
    initMetaParams(fStore, true, "Blk", "Blk.A", 0.3f, true);
    initMetaParams(fStore, true, "Blk", "Blk.B", kNoMetaDefault, false);

    EXPECT_EQ(idList("Set_State"), std::vector<int>{a});
    EXPECT_EQ(idList("Set_Blk"), (std::vector<int>{a, b}));
    EXPECT_EQ(text("Blk.A.meta"), Model::metaSpec(0.3f, Model::Disabled, 0, 1, 0.5f, "%f"));
    EXPECT_EQ(fStore->nameToId("Blk.B.meta"), -1);

    fStore->setData(fStore->nameToId("Blk.A.meta"), "{ 0.9 }", -1);
    initMetaParams(fStore, false, "Blk", "Blk.A", 0.3f, true);
    EXPECT_EQ(text("Blk.A.meta"), "{ 0.9 }");

    initMetaParams(fStore, false, "Other", "Label", "hello", false);
    EXPECT_EQ(text("Label.meta"), Model::metaSpecString("hello"));
    EXPECT_EQ(fStore->nameToId("Set_Other"), -1);
}

TEST_F(MetaParams, InitMetaParamsForAMissingParameterThrows)
{
    try {
        initMetaParams(fStore, true, "Blk", "Blk.Missing", 0.0f, false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such model param: Blk.Missing");
    }
    EXPECT_EQ(fStore->nameToId("Blk.Missing.meta"), -1);
}

TEST_F(MetaParams, GetMetaDataReadsTheMetaChildWithTexts)
{
    const int gain = fStore->create("Gain", 0);
    Model::cMetaData data;
    data.fDefault = 7.0f;
    EXPECT_FALSE(Model::getMetaData(fStore, gain, data));
    EXPECT_EQ(data.fDefault, 7.0f);
    EXPECT_EQ(fStore->nameToId("Gain.meta"), -1);

    const std::string spec = Model::metaSpec(0.25f, Model::Linear, -10.0f, 10.0f, 0.0f, "%.1f dB");
    Model::createMetaString(fStore, "Gain", "meta", spec.c_str());
    ASSERT_TRUE(Model::getMetaData(fStore, gain, data));
    EXPECT_EQ(data.fDefault, 0.25f);
    EXPECT_EQ(data.fScale.fType, Model::Linear);
    EXPECT_EQ(data.fScale.fMin, -10.0f);
    ASSERT_TRUE(data.fFormat);
    EXPECT_EQ(*data.fFormat, "%.1f dB");
}

TEST_F(MetaParams, CachedMetaDataReparsesOnlyAfterAChange)
{
    const int meta = fStore->create("Gain.meta", 1);
    fStore->setData(meta, "{ 0.25, 0, 2, 4 }", -1);
    Model::cCachedMetaData cached;
    cached.fStore = fStore;
    cached.fMetaId = meta;
    cached.fWithTexts = false;

    EXPECT_EQ(cached.get().fDefault, 0.25f);
    fStore->setData(meta, "{ 0.5, 0, 2, 4 }", -1);
    EXPECT_EQ(cached.get().fDefault, 0.25f); // not told yet
    cached.flagAsChanged();
    EXPECT_EQ(cached.get().fDefault, 0.5f);
    EXPECT_EQ(cached.get().fScale.fMax, 4.0f);

    // Only the first 511 bytes are read: a longer spec is parsed cut.
    const std::string head = "{ 0.75, 0, 2, 4, 3, \"@format,";
    fStore->setData(meta, (head + std::string(600, 'x') + "\" }").c_str(), -1);
    cached.fWithTexts = true;
    cached.updateCachedMetaData();
    EXPECT_EQ(cached.get().fDefault, 0.75f);
    ASSERT_TRUE(cached.get().fFormat);
    EXPECT_EQ(*cached.get().fFormat, std::string(511 - head.size(), 'x'));
}

} // namespace
