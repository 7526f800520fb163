/*
 * Binds block values to a model store and checks what the binding leaves there. Each call joins
 * the argument prefix and a name into one object name, creates the object with its default only if
 * it is absent, and, in the variants that join sets, files its id in the prefix's set and in
 * Set_State. The tests build creation arguments around the fixture's store and handle, bind wraps
 * or parameters, and read the results back by name. Tests that loop over cases and bind in each
 * one renew the store and then the handle, so no object or membership carries over.
 */
#include "platform/audio/BlockSystem/BlockParams.h"

#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cMetaData.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class BlockParams : public ::testing::Test
{
protected:
    // Reads fStore and fHandle at the time of the call, so arguments made before a test replaces
    // them still refer to the old pair. The constructor takes addToStateSet before addToSets, the
    // reverse of this helper; both are bool, so a swap would compile unnoticed.
    Block::cCreateArguments arguments(const std::string& prefix, bool addToSets, bool addToStateSet)
    {
        return Block::cCreateArguments("Root/Dly", "cDelay", fStore, nullptr, fHandle, prefix, "", addToStateSet,
                                       addToSets, nullptr, nullptr);
    }
    // A set that does not exist reads as empty, just like one without members. A test that must
    // tell the two apart compares nameToId with -1 instead.
    std::vector<int> set(const char* name)
    {
        const int id = fStore->nameToId(name);
        return id == -1 ? std::vector<int>{} : Model::readIdArray(fStore, id);
    }
    std::string text(const std::string& name)
    {
        std::string out;
        fStore->getString(fStore->nameToId(name.c_str()), out);
        return out;
    }

    // Must stay declared before fHandle, whose initialiser calls into the store.
    Model::pStore fStore = ModelStore_createInstance(200);
    std::shared_ptr<Model::iObserverHandle> fHandle = fStore->createObserverHandle(nullptr, false, 200);
};

TEST_F(BlockParams, SetNameIsThePrefixWithoutItsSeparator)
{
    // Just one trailing character goes: "A.B." keeps its inner dot and becomes "A.B", while "_"
    // and an empty prefix both give an empty name.
    const struct
    {
        const char* prefix;
        const char* set;
    } cases[] = {{"Dly_", "Dly"}, {"", ""}, {"_", ""}, {"A.B.", "A.B"}};
    for (const auto& c : cases)
        EXPECT_EQ(Block::paramSetName(arguments(c.prefix, true, true)), c.set) << c.prefix;
}

TEST_F(BlockParams, WrapParamAndStateJoinsTheSetsTheArgumentsAskFor)
{
    // The last case shows that addToStateSet alone is not enough: with addToSets off, the value
    // joins neither set.
    const struct
    {
        bool addToSets, addToStateSet;
        bool inSet, inState;
    } cases[] = {{true, false, true, false}, {true, true, true, true}, {false, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.addToSets << c.addToStateSet);
        // The store comes first because the new handle is made from it, and arguments() below must
        // see both new objects.
        fStore = ModelStore_createInstance(200);
        fHandle = fStore->createObserverHandle(nullptr, false, 200);
        Model::cFloatWrap wrap;
        const int id =
            Block::initWrapParamAndState(wrap, arguments("Dly_", c.addToSets, c.addToStateSet), "Time", 0.3f);
        EXPECT_EQ(id, fStore->nameToId("Dly_Time"));
        EXPECT_EQ(float(wrap), 0.3f);
        EXPECT_EQ(set("Set_Dly"), c.inSet ? std::vector<int>{id} : std::vector<int>{});
        EXPECT_EQ(set("Set_State"), c.inState ? std::vector<int>{id} : std::vector<int>{});
        // The caller passed no meta spec, so the binding has to write one itself, built around the
        // default of 0.3.
        EXPECT_EQ(text("Dly_Time.meta"), Model::metaSpec(0.3f, Model::Disabled, 0, 1, 0.5f, "%f"));
    }
}

// Membership is tied to creating the object, not to binding it, so a set edited by hand survives
// when the block is built again.
TEST_F(BlockParams, ASecondCreationKeepsTheValuesAndAddsNoMembership)
{
    Model::cFloatWrap wrap;
    Model::cFloatParam param;
    const auto args = arguments("Dly_", true, true);
    const int time = Block::initWrapParamAndState(wrap, args, "Time", 0.3f);
    Block::initParamAndState(param, args, "Mix", Model::metaSpec(0.5f, Model::Disabled, 0, 1, 0.5f, "%f"), false);
    const int mix = fStore->nameToId("Dly_Mix");
    // Ids stand in the order of creation, and these comparisons depend on it.
    EXPECT_EQ(set("Set_Dly"), (std::vector<int>{time, mix}));
    EXPECT_EQ(set("Set_State"), (std::vector<int>{time, mix}));

    // The user moved both values and the sets were edited since; the rebuilt block must leave all of that alone.
    fStore->setFloat(time, 0.9f);
    fStore->setFloat(mix, 0.1f);
    // Zero-length data empties both sets, so an id added again by the second binding would show up
    // below.
    fStore->setData(fStore->nameToId("Set_Dly"), "", 0);
    fStore->setData(fStore->nameToId("Set_State"), "", 0);
    Model::cFloatWrap again;
    Model::cFloatParam paramAgain;
    // The default 0.3 is passed again, but the object exists: the same id comes back and the value
    // stays 0.9.
    EXPECT_EQ(Block::initWrapParamAndState(again, args, "Time", 0.3f), time);
    Block::initParamAndState(paramAgain, args, "Mix", Model::metaSpec(0.5f, Model::Disabled, 0, 1, 0.5f, "%f"), false);
    EXPECT_EQ(float(again), 0.9f);
    EXPECT_EQ(paramAgain.get(), 0.1f);
    EXPECT_EQ(set("Set_Dly"), std::vector<int>{});
    EXPECT_EQ(set("Set_State"), std::vector<int>{});
}

TEST_F(BlockParams, ParamAndStateKeepsTheMetaSpecTheParameterWrote)
{
    Model::cFloatParam param;
    // Differs from the spec a plain wrap gets in its numbers and its format, so overwriting it
    // with that one would be noticed.
    const std::string spec = Model::metaSpec(0.25f, Model::Disabled, -1, 1, 0, "%.2f");
    Block::initParamAndState(param, arguments("Eq_", true, false), "Gain", spec, true);
    EXPECT_EQ(text("Eq_Gain.meta"), spec);
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("Eq_Gain.AudioToGui")), 1.0f);
    EXPECT_EQ(set("Set_Eq"), std::vector<int>{param.id()});
    EXPECT_EQ(set("Set_State"), std::vector<int>{});
}

TEST_F(BlockParams, WrapParamCreatesOnlyWhatIsMissing)
{
    const auto args = arguments("Lfo_", true, true);
    // Made by hand without a companion: the binding must keep the 7 instead of its default 1, yet
    // still add the missing Lfo_Rate.AudioToGui.
    fStore->setFloat(fStore->create("Lfo_Rate", 0), 7.0f);
    Model::cFloatWrap rate, depth;
    EXPECT_EQ(Block::initWrapParam(rate, args, "Rate", 1.0f, true), fStore->nameToId("Lfo_Rate"));
    Block::initWrapParam(depth, args, "Depth", 0.5f, false);
    EXPECT_EQ(float(rate), 7.0f);
    EXPECT_EQ(float(depth), 0.5f);
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("Lfo_Rate.AudioToGui")), 1.0f);
    EXPECT_EQ(fStore->nameToId("Lfo_Depth.AudioToGui"), -1);
    // Asks for the id because set() would also return an empty list for a set that exists without
    // members.
    EXPECT_EQ(fStore->nameToId("Set_Lfo"), -1) << "plain wraps join no set";

    Model::cStringWrap name, kept;
    // The string version follows the same rule: "mine" is already there, so the default "theirs"
    // is not written.
    fStore->setData(fStore->create("Lfo_Kept", 1), "mine", -1);
    const int id = Block::initWrapParam(name, args, "Shape", "sine", true);
    Block::initWrapParam(kept, args, "Kept", "theirs", false);
    EXPECT_EQ(id, fStore->nameToId("Lfo_Shape"));
    EXPECT_STREQ(name.c_str(), "sine");
    EXPECT_STREQ(kept.c_str(), "mine");
    EXPECT_EQ(fStore->getFloat(fStore->nameToId("Lfo_Shape.AudioToGui")), 1.0f);
}

// A value the block only writes: the same name, default, companion, meta spec and sets as the handled binding, and
// every write still reaches an outside watcher, but nothing comes back on the block's handle.
TEST_F(BlockParams, OutputWrapsBindAsTheirTwinsAndQueueNothingForTheBlock)
{
    struct cWatcher : Model::iObserver
    {
        void objectChanged(int, int) override { ++changes; }
        int changes = 0;
    };
    // State with audioToGui on is left out because the two AndState functions take no such
    // argument.
    const struct
    {
        bool state, audioToGui;
    } cases[] = {{false, false}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << c.audioToGui);
        fStore = ModelStore_createInstance(200);
        fHandle = fStore->createObserverHandle(nullptr, false, 200);
        Model::cFloatWrap handled, output;
        // Picks one of four binding functions, so that both twins go through the same steps and
        // differ only in prefix and in being an output.
        const auto bind = [&](Model::cFloatWrap& wrap, const char* prefix, bool asOutput) {
            const auto args = arguments(prefix, true, true);
            if (c.state)
                return asOutput ? Block::initOutputWrapAndState(wrap, args, "Pos", 0.25f)
                                : Block::initWrapParamAndState(wrap, args, "Pos", 0.25f);
            return asOutput ? Block::initOutputWrap(wrap, args, "Pos", 0.25f, c.audioToGui)
                            : Block::initWrapParam(wrap, args, "Pos", 0.25f, c.audioToGui);
        };
        // The handled twin is bound first, which fixes the order expected in Set_State. The
        // prefixes A_ and B_ give each twin a set of its own.
        const int handledId = bind(handled, "A_", false);
        const int outputId = bind(output, "B_", true);
        EXPECT_EQ(outputId, fStore->nameToId("B_Pos"));
        EXPECT_EQ(float(output), 0.25f);
        EXPECT_EQ(fStore->nameToId("B_Pos.AudioToGui") != -1, fStore->nameToId("A_Pos.AudioToGui") != -1);
        ASSERT_EQ(fStore->nameToId("B_Pos.meta") != -1, c.state);
        if (c.state)
            EXPECT_EQ(text("B_Pos.meta"), text("A_Pos.meta"));
        EXPECT_EQ(set("Set_B"), c.state ? std::vector<int>{outputId} : std::vector<int>{});
        EXPECT_EQ(set("Set_State"), c.state ? (std::vector<int>{handledId, outputId}) : std::vector<int>{});

        cWatcher watcher;
        const auto watching = fStore->createObserverHandle(&watcher, false, -1);
        fStore->addListener(watching, outputId, 0, nullptr, false);
        // Writes 1.25, 2.25 and 3.25, each different from the value before, so every round is a
        // real change.
        for (int n = 1; n <= 3; ++n) {
            output = 0.25f + float(n);
            handled = 0.25f + float(n);
            // Both handles are drained in each round; otherwise the counts of one round would run
            // into the next.
            fStore->processNotifications(watching);
            EXPECT_EQ(watcher.changes, n);
            EXPECT_EQ(fStore->processNotifications(fHandle), 1) << "only the handled twin hears itself";
        }
        fStore->setFloat(outputId, -7.0f); // a script's write is read at once
        EXPECT_EQ(float(output), -7.0f);
        // A write from outside to an output queues nothing on the block's handle either.
        EXPECT_EQ(fStore->processNotifications(fHandle), 0);
    }
}

} // namespace
