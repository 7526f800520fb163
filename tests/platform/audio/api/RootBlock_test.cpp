/*
 * Checks what createRootBlock asks of the block factory. Each test puts a layout file, or none,
 * behind the fixture's globals. createRootBlock loads the layouts from there, takes the largest
 * totals and passes one argument record to the factory, where the recording factory keeps it for
 * comparison. The fixture's fresh layout cache matters, as layouts loaded by one test would
 * otherwise serve the next.
 */
#include "platform/audio/api/RootBlock.h"

#include "platform/audio/api/cCreateArguments.h"
#include "tests/platform/audio/api/BusLayoutFixture.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

using RootBlock = DravelTest::cBusLayoutFixture;

// Keeps every argument record it is asked to build from, and builds nothing.
class cRecordingFactory : public Block::iBlockFactory
{
public:
    // Stores a copy of the record, so it can be examined after the call. The null result means
    // that createRootBlock has to cope with getting no block.
    Block::pBlock createBlock(const Block::cCreateArguments& arguments) override
    {
        fCalls.push_back(arguments);
        return nullptr;
    }

    std::vector<Block::cCreateArguments> fCalls;
};

TEST_F(RootBlock, IsAContainerSizedByTheLargestTotalsOfAllLayouts)
{
    fGlobals->writeApp("BusesLayout.lua", R"(
        return {
            { ['in'] = { { 'Main', 'stereo', true, false } }, out = { { 'Main', 'stereo', true, false } } },
            { ['in'] = { { 'Main', 'stereo', true, false }, { 'Side', '1-2', true, true } },
              out = { { 'A', 'stereo', true, false }, { 'B', '4-4', true, true } } },
        })");
    auto factory = std::make_shared<cRecordingFactory>();
    const Model::pStore store = ModelStore_createInstance(8);
    createRootBlock(factory, store);

    ASSERT_EQ(1u, factory->fCalls.size());
    const Block::cCreateArguments& made = factory->fCalls[0];
    EXPECT_EQ("Root", made.fPath);
    EXPECT_EQ("cContainer", made.fType);
    // The second layout is the larger one on both sides: 2 + 2 inputs and 2 + 4 outputs.
    EXPECT_EQ("in,4,out,6", made.fArguments);
    EXPECT_EQ(store, made.fStore);
    EXPECT_EQ(nullptr, made.fObserverHandle1);
    EXPECT_EQ(nullptr, made.fObserverHandle2);
    EXPECT_EQ("", made.fParamPrefix);
    EXPECT_TRUE(made.fAddToStateSet);
    EXPECT_TRUE(made.fAddToSets);
    EXPECT_EQ(nullptr, made.fGlobals);
    EXPECT_EQ(nullptr, made.fDriveManager);
}

TEST_F(RootBlock, NoLayoutsGiveZeroChannels)
{
    fGlobals->writeApp("BusesLayout.lua", "return {}");
    auto factory = std::make_shared<cRecordingFactory>();
    createRootBlock(factory, ModelStore_createInstance(8));
    ASSERT_EQ(1u, factory->fCalls.size());
    EXPECT_EQ("in,0,out,0", factory->fCalls[0].fArguments);
}

TEST_F(RootBlock, AMissingLayoutFileIsPassedOnAndNothingIsMade)
{
    auto factory = std::make_shared<cRecordingFactory>();
    try {
        createRootBlock(factory, ModelStore_createInstance(8));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Could not find BusLayouts specification file!", e.what());
    }
    // The layouts are loaded before the factory is asked, so a failed load leaves no half-made
    // root.
    EXPECT_TRUE(factory->fCalls.empty());
}

} // namespace
