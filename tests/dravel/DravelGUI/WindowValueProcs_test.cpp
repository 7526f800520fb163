// The small procs of the window: model values by name, the 48-bit integer pair, automation gestures, repaint
// requests, colour conversions and the thread priority.

#include "tests/dravel/DravelGUI/WindowFixture.h"
#include "tests/dravel/DravelGUI/WindowRects.h"
#include "tests/support/plugwrap/RecordingHostGUI.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace DravelTest {
namespace {

// Runs the window's named procs one at a time against a model store and a fake instance, and
// checks what they return, write, queue or refuse. Arguments travel as a Lua value list with the
// proc's name put in front, and an exception comes back as its text, so a refusal is compared like
// a value. Store and window are shared by the steps of a test, so later calls see what earlier
// ones left. The fake instance turns automation gestures into strings in call order, which lets
// one comparison check ids, value and sequence.
class cGestureInstance : public cFakeDravelInstance
{
public:
    void beginEditAutomationParam(int id) override { fCalls.push_back("begin " + std::to_string(id)); }
    void setEditAutomationParam(int id, float value) override
    {
        fCalls.push_back("set " + std::to_string(id) + " " + std::to_string(value));
    }
    void endEditAutomationParam(int id) override { fCalls.push_back("end " + std::to_string(id)); }

    std::vector<std::string> fCalls;
};

class cWindowValueProcs : public cWindowTest
{
protected:
    cWindowValueProcs()
    {
        save("app", "GUIBoot.lua", "");
        fWindow = std::make_unique<cTestWindow>(&fGestures, fStore, fStore->createObserverHandle(nullptr, false, -1),
                                                fStore->createObserverHandle(nullptr, false, -1),
                                                std::make_shared<Block::cDriveManager>());
    }

    Diluculum::LuaValueList call(const std::string& name, Diluculum::LuaValueList args)
    {
        // The name is passed twice, as the proc to run and as the first list entry, so a script's
        // own arguments start at index 1.
        args.insert(args.begin(), Diluculum::LuaValue(name));
        Diluculum::LuaValueList results;
        fWindow->proc(name, args, results);
        return results;
    }
    std::string failure(const std::string& name, Diluculum::LuaValueList args)
    {
        try {
            call(name, std::move(args));
        } catch (const std::exception& e) {
            return e.what();
        }
        // Reached only when nothing was thrown, so a test can also assert success by comparing
        // with this text.
        return "no error";
    }
    void makeFloat(const char* name, float value) { fStore->setFloat(fStore->create(name, 0), value); }

    // Declared before the window that takes its address, so it is destroyed after it.
    cGestureInstance fGestures;
    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(cWindowValueProcs, CreateKeepsWhatExistsAndSetRetypes)
{
    setText("V", "text");
    call("create", {"V", 3});
    EXPECT_EQ(fStore->getType(fStore->nameToId("V")), 1);
    EXPECT_EQ(text("V"), "text");
    // Unlike create, set switches the existing value from text (type 1) to float (type 0), and
    // further down from float to text.
    call("set", {"V", 4});
    EXPECT_EQ(fStore->getType(fStore->nameToId("V")), 0);
    EXPECT_EQ(number("V"), 4.0f);

    call("create", {"B", true});
    EXPECT_EQ(number("B"), 1.0f);
    call("create", {"S", "s"});
    EXPECT_EQ(text("S"), "s");
    call("set", {"B", false});
    EXPECT_EQ(number("B"), 0.0f);
    call("set", {"B", "now text"});
    EXPECT_EQ(text("B"), "now text");

    EXPECT_EQ(failure("create", {"T", Diluculum::LuaValue(Diluculum::LuaValueMap{})}), "proc create: unsupported type");
    // The type is refused before anything is created, so the name still has no id.
    EXPECT_EQ(fStore->nameToId("T"), -1);
    EXPECT_EQ(failure("set", {"V", Diluculum::LuaValue()}), "proc set: unsupported type");
    EXPECT_EQ(failure("set", {"missing", 1}), "proc set: model name does not exist: missing");
}

TEST_F(cWindowValueProcs, GetReturnsTheValueInItsType)
{
    setText("S", "abc");
    makeFloat("F", 2.5f);
    EXPECT_EQ(call("get", {"S"}).at(0).asString(), "abc");
    EXPECT_EQ(call("get", {"F"}).at(0).asNumber(), 2.5);
    EXPECT_EQ(failure("get", {"missing"}), "proc get: model name does not exist: missing");
    EXPECT_EQ(failure("get", {1}), "Type mismatch: 'string' was expected but 'number' was found.");
}

TEST_F(cWindowValueProcs, IntegersSplitIntoTwentyFourBitHalves)
{
    makeFloat("N", 0.0f);
    makeFloat("NHigh", 0.0f);
    // Each half holds 24 bits, the range in which a float still counts whole numbers exactly.
    // 16777217 is 1 x 16777216 + 1, giving low 1 and high 1; the last row is 2^48 - 1, with both
    // halves full.
    struct
    {
        double value;
        float low, high;
    } const cases[] = {{0, 0, 0},
                       {16777215, 16777215, 0},
                       {16777216, 0, 1},
                       {16777217, 1, 1},
                       {281474976710655.0, 16777215, 16777215}};
    for (const auto& c : cases) {
        call("setInt", {"N", c.value});
        EXPECT_EQ(number("N"), c.low) << c.value;
        EXPECT_EQ(number("NHigh"), c.high) << c.value;
        EXPECT_EQ(call("getInt", {"N"}).at(0).asNumber(), c.value);
    }
    // Leaves 1 in both halves, so the checks after a refused value show that neither half was
    // written.
    call("setInt", {"N", 16777217});
    for (const double refused : {281474976710656.0, -1.0, -16777217.0}) {
        EXPECT_EQ(failure("setInt", {"N", refused}), "setInt: value too big") << refused;
        EXPECT_EQ(number("N"), 1.0f);
        EXPECT_EQ(number("NHigh"), 1.0f);
    }
    // Parts a script set below zero or to NaN read as 0.
    for (const float part : {-5.0f, -3e38f, std::numeric_limits<float>::quiet_NaN()}) {
        // The high half is still 1, so a low part read as 0 leaves exactly 1 x 16777216.
        fStore->setFloat(fStore->nameToId("N"), part);
        EXPECT_EQ(call("getInt", {"N"}).at(0).asNumber(), 16777216.0) << part;
    }
    // Has no LoneHigh beside it, and both procs fail on the missing half instead of treating it as
    // 0.
    makeFloat("Lone", 1.0f);
    EXPECT_EQ(failure("getInt", {"Lone"}), "cCache::get: invalid id");
    EXPECT_EQ(failure("setInt", {"Lone", 1}), "cCache::get: invalid id");
}

TEST_F(cWindowValueProcs, GesturesReachTheInstanceForKnownNamesOnly)
{
    makeFloat("P", 0.25f);
    const int id = fStore->nameToId("P");
    call("beginEditAutomationParam", {"P"});
    // No value is passed: the proc sends the model's current 0.25, which std::to_string writes
    // with six decimals.
    call("setEditAutomationParam", {"P"});
    call("endEditAutomationParam", {"P"});
    // An unknown name raises no error and leaves no entry in the list.
    call("beginEditAutomationParam", {"unknown"});
    EXPECT_EQ(fGestures.fCalls,
              (std::vector<std::string>{"begin " + std::to_string(id), "set " + std::to_string(id) + " 0.250000",
                                        "end " + std::to_string(id)}));
}

TEST_F(cWindowValueProcs, WantRepaintTakesNoneOrFourNumbersAndOnlyWhileTheWindowIsOpen)
{
    fWindow->sizeChangeRealized(100, 80);
    fWindow->doInternalResizeIfNeeded(false, false);
    // Drops whatever the resize queued, so the queue below reflects only the two repaint calls.
    fWindow->queuedRepaintRects().clear();
    call("wantRepaint", {});
    call("wantRepaint", {1, 2, 3, 4});
    EXPECT_TRUE(fWindow->queuedRepaintRects().empty()) << "the window is closed";

    cRecordingHostGUI host;
    fWindow->openWindow(nullptr, &host);
    struct cCase
    {
        const char* name;
        Diluculum::LuaValueList args;
        std::vector<sdRect> queued;
    };
    const std::vector<sdRect> before{{1, 1, 2, 2}, {50, 50, 3, 3}};
    // Expected queues follow from the 100 x 80 window: a request at (1, 10) with huge sizes is cut
    // to 100 - 1 = 99 by 80 - 10 = 70. Passing no arguments replaces the queue with the whole
    // window, while a wrong count or the row of NaN and infinities leaves it as it was, without an
    // error.
    const cCase cases[] = {
        {"none: the whole window instead", {}, {{0, 0, 100, 80}}},
        {"four, truncated toward zero", {-0.5, 60.9, 5.99, 7.2}, {{1, 1, 2, 2}, {50, 50, 3, 3}, {0, 60, 5, 7}}},
        {"sizes past the int range", {1, 10, 1e300, 3e9}, {{1, 1, 2, 2}, {1, 10, 99, 70}}},
        {"NaN and infinities", {std::nan(""), -INFINITY, INFINITY, INFINITY}, before},
        {"three", {1, 2, 3}, before},
        {"five", {1, 2, 3, 4, 5}, before},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.name);
        fWindow->queuedRepaintRects() = before;
        call("wantRepaint", c.args);
        EXPECT_EQ(fWindow->queuedRepaintRects(), c.queued);
    }
    // The host is a local and the window a fixture member that outlives it, so the window is
    // closed while the host still exists.
    fWindow->closeWindow();
}

TEST_F(cWindowValueProcs, ColourConversionsRoundTrip)
{
    const Diluculum::LuaValueList hsl = call("sRGB_to_OkHSL", {255, 255, 255});
    ASSERT_EQ(hsl.size(), 3u);
    EXPECT_NEAR(hsl[2].asNumber(), 1.0, 1e-5);
    const Diluculum::LuaValueList white = call("OkHSL_to_sRGB", {hsl[0], hsl[1], hsl[2]});
    ASSERT_EQ(white.size(), 3u);
    for (const auto& c : white)
        EXPECT_NEAR(c.asNumber(), 255.0, 1e-3);

    for (const char* forward : {"sRGB_to_OkHSL", "sRGB_to_OkHSV"}) {
        const std::string back = std::string(forward) == "sRGB_to_OkHSL" ? "OkHSL_to_sRGB" : "OkHSV_to_sRGB";
        const Diluculum::LuaValueList v = call(forward, {200, 40, 90});
        const Diluculum::LuaValueList rgb = call(back, {v.at(0), v.at(1), v.at(2)});
        ASSERT_EQ(rgb.size(), 3u) << forward;
        EXPECT_NEAR(rgb[0].asNumber(), 200.0, 0.01) << forward;
        EXPECT_NEAR(rgb[1].asNumber(), 40.0, 0.01) << forward;
        EXPECT_NEAR(rgb[2].asNumber(), 90.0, 0.01) << forward;
    }
    // Out-of-gamut requests are clamped, not rounded.
    const Diluculum::LuaValueList clamped = call("OkHSV_to_sRGB", {0.1, 1.0, 1.5});
    for (const auto& c : clamped) {
        EXPECT_GE(c.asNumber(), 0.0);
        EXPECT_LE(c.asNumber(), 255.0);
    }
}

TEST_F(cWindowValueProcs, PriorityNamesAreExact)
{
    // Matching is case-sensitive: Normal is refused by name while normal, below, is accepted.
    EXPECT_EQ(failure("setPriority", {"Normal"}), "setPriority() No such priority Normal");
    // A raise the system refuses keeps the nearest allowed value instead of failing.
    EXPECT_EQ(failure("setPriority", {"realtime"}), "no error");
    EXPECT_EQ(failure("setPriority", {"normal"}), "no error");
}

TEST_F(cWindowValueProcs, TestProcNeedsTheOptionsTable)
{
    EXPECT_EQ(failure("testProc", {0, "T", "x"}), "Type mismatch: 'table' was expected but 'string' was found.");
}

} // namespace
} // namespace DravelTest
