// The background drawer on one producer: batch boundaries, empty cycles and batches, a failing batch, unended
// cycles, the alpha fill and the Lua functions.

#include "dravel/AsyncDrawer/cAsyncDrawer.h"

#include "platform/kits/Diluculum/LuaHeaders.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/AsyncDrawer/AsyncDrawerFixture.h"
#include "tests/support/TraceCapture.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cRecordingInterpreter;
using tStrings = std::vector<std::string>;
using tFloats = std::vector<float>;

class AsyncDrawer : public ::testing::Test
{
protected:
    AsyncDrawer() { fBitmap.Create(16, 16, 1); }

    // Adds to whatever was pushed by hand before it, then closes the batch. With two empty lists
    // it is a bare endDrawBatch().
    void batch(const tFloats& floats, const tStrings& strings)
    {
        for (float f : floats)
            fDrawer.pushFloat(f);
        for (const std::string& s : strings)
            fDrawer.pushString(s);
        fDrawer.endDrawBatch();
    }

    cRecordingInterpreter fInterpreter;
    sdBitmap fBitmap;
    // Declared last and so destroyed first: the interpreter and the bitmap must outlive a drawer
    // that may still hold work for them.
    cAsyncDrawer fDrawer;
};

TEST_F(AsyncDrawer, EachBatchGetsItsOwnFloatsAndStringsCountedFromZero)
{
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    fDrawer.setClip({1, 2, 3, 4});
    batch({1, 2}, {"a"});
    fDrawer.setClip({0, 0, 16, 16});
    batch({3}, {"b", "c"});
    // batch() adds no floats of its own here, so these nine become the third batch's floats, next
    // to its strings d, e and f.
    fDrawer.push9Floats(4, 5, 6, 7, 8, 9, 10, 11, 12);
    batch({}, {"d", "e", "f"});
    // Pushed after the last batch: never drawn, and gone by the next cycle.
    batch({}, {});
    fDrawer.pushFloat(99);
    fDrawer.pushString("lost");
    fDrawer.endDrawCycle();

    const auto calls = fInterpreter.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].floats, (tFloats{1, 2}));
    EXPECT_EQ(calls[0].strings, (tStrings{"a"}));
    EXPECT_EQ(calls[1].floats, (tFloats{3}));
    EXPECT_EQ(calls[1].strings, (tStrings{"b", "c"}));
    EXPECT_EQ(calls[2].floats, (tFloats{4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(calls[2].strings, (tStrings{"d", "e", "f"}));
    // The recorder reads kFloatPadding floats past the count. They must be zero even where another
    // batch was pushed right behind.
    for (const auto& call : calls) {
        EXPECT_EQ(call.target, &fBitmap);
        EXPECT_TRUE(call.paddedWithZeros);
    }
    // A clip takes effect in order with the batches: the first call still sees {1, 2, 3, 4}
    // although the clip was widened before the cycle ended.
    EXPECT_EQ(calls[0].clip.x, 1);
    EXPECT_EQ(calls[0].clip.h, 4);
    EXPECT_EQ(calls[1].clip.w, 16);

    // Had the unfinished batch survived, this call would show the floats 99 and 7 instead of 7
    // alone.
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    batch({7}, {});
    fDrawer.endDrawCycle();
    ASSERT_EQ(fInterpreter.calls().size(), 4u);
    EXPECT_EQ(fInterpreter.calls()[3].floats, (tFloats{7}));
}

TEST_F(AsyncDrawer, EmptyCycleAndEmptyBatchDrawNothing)
{
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    fDrawer.endDrawCycle();
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    // Strings alone do not make a batch worth drawing: without floats the interpreter is not
    // called.
    batch({}, {"only strings"});
    fDrawer.endDrawCycle();
    EXPECT_TRUE(fInterpreter.calls().empty());
}

TEST_F(AsyncDrawer, BatchesClosedOutsideACycleAreDroppedAndCostTheNextCycleNothing)
{
    // As a script does that feeds the drawer while its window draws synchronously.
    for (int i = 0; i < 3; ++i)
        batch({float(i)}, {"outside"});
    // Time for the thread to look at whatever was queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    batch({1}, {"inside"});
    batch({2}, {"inside"});
    fDrawer.endDrawCycle();
    const auto calls = fInterpreter.calls();
    // Exactly two calls: the three outside batches neither draw nor take the place of the inside
    // ones.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].floats, (tFloats{1}));
    EXPECT_EQ(calls[1].floats, (tFloats{2}));
}

TEST_F(AsyncDrawer, FailingBatchSkipsTheRestAndTheNextCycleDrawsNormally)
{
    fInterpreter.fFailOn = "bad";
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    batch({1}, {"good"});
    batch({2}, {"bad"});
    batch({3}, {"after"});
    // White over a bitmap whose first pixel is expected to stay 0, so drawing this command in
    // spite of the failure would show in the pixels.
    fDrawer.drawFilledRect({0, 0, 16, 16}, 0xFFFFFF, 0);
    try {
        // The interpreter's exception comes out here, at the end of the cycle, not at the
        // endDrawBatch() that closed the bad batch.
        fDrawer.endDrawCycle();
        FAIL() << "the failure was not rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot draw bad");
    }
    // The recorder stores a call before it throws, so "good" and "bad" count and "after" never
    // arrives.
    EXPECT_EQ(fInterpreter.calls().size(), 2u);
    EXPECT_EQ(fBitmap._access_bits()[0], 0u) << "a command after the failure was drawn";

    // fFailOn is still set, so this cycle passes because the drawer forgot the old failure, not
    // because failing was switched off.
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    batch({4}, {"good"});
    EXPECT_NO_THROW(fDrawer.endDrawCycle());
    ASSERT_EQ(fInterpreter.calls().size(), 3u);
    EXPECT_EQ(fInterpreter.calls()[2].floats, (tFloats{4}));
}

// A second start without an end must first draw the open cycle completely into its old bitmap. The
// old failure goes to the trace and must not surface in the new cycle.
TEST_F(AsyncDrawer, StartingOverAnOpenCycleFinishesItIntoItsOwnBitmapFirst)
{
    sdBitmap next;
    next.Create(16, 16, 1);
    fInterpreter.fFailOn = "bad";
    // Slow batches make it likely that the first cycle is still being drawn when the second one
    // starts.
    fInterpreter.fDelay = std::chrono::milliseconds(20);
    DravelTest::cTraceCapture trace;

    // A paint that left by an exception between start and end.
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    batch({1}, {"first"});
    batch({2}, {"bad"});
    EXPECT_TRUE(fDrawer.cycleOpen());

    fInterpreter.fDelay = {};
    fDrawer.startDrawCycle(&fInterpreter, &next);
    batch({3}, {"second"});
    EXPECT_NO_THROW(fDrawer.endDrawCycle());
    EXPECT_FALSE(fDrawer.cycleOpen());

    // The call targets tell the cycles apart: two draws into fBitmap, the failing one included,
    // and then one into next.
    const auto calls = fInterpreter.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].target, &fBitmap);
    EXPECT_EQ(calls[1].target, &fBitmap);
    EXPECT_EQ(calls[2].target, &next);
    EXPECT_EQ(calls[2].floats, (tFloats{3}));
    EXPECT_EQ(trace.linesContaining("cAsyncDrawer: dropped the failure of a cycle that was not ended: cannot draw bad")
                  .size(),
              1u);
}

TEST_F(AsyncDrawer, DestroyedWhileIdleOrWithUnfinishedBatchesDrawsNothing)
{
    cRecordingInterpreter interpreter;
    {
        cAsyncDrawer idle;
    }
    {
        cAsyncDrawer drawer;
        // The float is pushed but its batch is never closed, and the cycle stays open. The
        // destructor must cope with both and hand nothing to the interpreter.
        drawer.startDrawCycle(&interpreter, &fBitmap);
        drawer.pushFloat(1);
    }
    EXPECT_TRUE(interpreter.calls().empty());
}

TEST_F(AsyncDrawer, IdsGrowAndAreNeverReused)
{
    uint64_t first;
    {
        cAsyncDrawer a;
        // The id is copied out because the lookup below needs it after its drawer is gone.
        first = a.id();
    }
    cAsyncDrawer b;
    EXPECT_GT(b.id(), first);
    EXPECT_GT(b.id(), fDrawer.id());
    EXPECT_EQ(&cAsyncDrawer::getInstance(b.id()), &b);
    try {
        cAsyncDrawer::getInstance(first);
        FAIL() << "a destroyed drawer was found";
    } catch (const std::out_of_range& e) {
        // Scripts see the same text as their Lua error, which UnknownDrawerIsALuaError checks, so
        // the two expectations change together.
        EXPECT_STREQ(e.what(), "unordered_map::at: key not found");
    }
}

// The alpha fill through the drawer, on a bitmap of known colours.
struct cAlphaCase
{
    const char* name;
    sdRect clip;
    // Multiplies the clip before it is cut to the bitmap.
    int scale;
    int first, last; // rows and columns made opaque, inclusive; first > last: none
};

TEST_F(AsyncDrawer, FillAlphaMakesTheScaledClipOpaqueInsideTheBitmapOnly)
{
    // Clip {1, 1, 2, 2} at scale 2 covers 1 * 2 = 2 up to, but not including, (1 + 2) * 2 = 6,
    // hence 2 to 5. {-5, -5, 7, 7} covers -10 to 3, cut to 0 to 3. In "far past" both the sum and
    // the product exceed a 32-bit int, and still no pixel may change.
    const cAlphaCase cases[] = {
        {"scale 2", {1, 1, 2, 2}, 2, 2, 5},
        {"scale 1", {3, 3, 4, 4}, 1, 3, 6},
        {"past the bitmap", {6, 6, 100, 100}, 2, 12, 15},
        {"before the bitmap", {-5, -5, 7, 7}, 2, 0, 3},
        {"all around", {-100, -100, 1000, 1000}, 1, 0, 15},
        {"far past", {1 << 30, 1 << 30, 1 << 30, 1 << 30}, 2, 1, 0},
        {"empty", {2, 2, 0, 5}, 1, 1, 0},
    };
    for (const auto& c : cases) {
        uint32_t* bits = fBitmap._access_bits();
        // A zero alpha with three different colour bytes shows both effects at once: the alpha
        // must become 0xFF and the colour must stay.
        for (int i = 0; i < 16 * 16; ++i)
            bits[i] = 0x00123456u;
        fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
        fDrawer.setClip(c.clip);
        fDrawer.fillAlpha(c.scale);
        fDrawer.endDrawCycle();
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < 16; ++column) {
                // One range serves rows and columns, so a new case needs the same extent in both
                // directions unless it fills nothing.
                const bool inside = row >= c.first && row <= c.last && column >= c.first && column <= c.last;
                ASSERT_EQ(bits[row * 16 + column], inside ? 0xFF123456u : 0x00123456u)
                    << c.name << " row " << row << " column " << column;
            }
        }
    }
}

TEST_F(AsyncDrawer, QueuedCommandsDrawWithTheirClipAsDirectCallsWould)
{
    sdBitmap source, expected;
    source.Create(4, 4, 1);
    source.DrawFilledRect({0, 0, 4, 4}, 0x00FF00, SD_BLEND_COPY, 255);
    expected.Create(16, 16, 1);

    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    // The two clips overlap in columns 4 to 7, where the rectangle lands on the background in rows
    // 0 to 7. A clip applied late or to the wrong command changes pixels there or beside it.
    fDrawer.setClip({0, 0, 8, 16});
    fDrawer.drawBackground(&source, {0, 0, 16, 16}, {0, 0, 4, 4});
    fDrawer.setClip({4, 0, 12, 16});
    fDrawer.drawFilledRect({0, 0, 16, 8}, 0x0000FF, SD_BLEND_ADD);
    fDrawer.endDrawCycle();

    expected.SetClipRect({0, 0, 8, 16});
    // The direct calls spell out what the queued ones leave implicit: blend 0, alpha 255 and
    // 0x808080 for the background, alpha 255 for the rectangle.
    expected.Draw(source, {0, 0, 16, 16}, {0, 0, 4, 4}, 0, 255, 0x808080);
    expected.SetClipRect({4, 0, 12, 16});
    expected.DrawFilledRect({0, 0, 16, 8}, 0x0000FF, SD_BLEND_ADD, 255);
    EXPECT_TRUE(DravelTest::samePixels(fBitmap, expected));
}

// The Lua functions, in a plain Lua state.
class AsyncDrawerLua : public AsyncDrawer
{
protected:
    AsyncDrawerLua() { fDrawer.registerWithLua(fLua.getState()); }

    Diluculum::LuaState fLua;
};

TEST_F(AsyncDrawerLua, ArgumentsConvertAsLuaConvertsThem)
{
    fDrawer.startDrawCycle(&fInterpreter, &fBitmap);
    // Numeric strings convert, while a missing argument, 'x' and a table give 0. push9FloatsC
    // always adds nine values, filling up with zeros, so 5 + 9 = 14 floats arrive. Numbers become
    // text, a string ends at its first zero byte ('a\0b' gives "a"), and a table or nothing gives
    // an empty string.
    fLua.doString("pushFloatC(1.5) pushFloatC('2.25') pushFloatC() pushFloatC('x') pushFloatC({})"
                  "push9FloatsC(1, '2', nil, 4) "
                  "pushStringC('text') pushStringC(42) pushStringC('a\\0b') pushStringC({}) pushStringC() "
                  "endDrawBatchC()");
    fDrawer.endDrawCycle();
    const auto calls = fInterpreter.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].floats, (tFloats{1.5f, 2.25f, 0, 0, 0, 1, 2, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(calls[0].strings, (tStrings{"text", "42", "a", "", ""}));
}

TEST_F(AsyncDrawerLua, UnknownDrawerIsALuaError)
{
    // A state of its own that outlives the drawer, so its functions are still callable when their
    // drawer no longer exists.
    Diluculum::LuaState lua;
    {
        cAsyncDrawer gone;
        gone.registerWithLua(lua.getState());
    }
    for (const char* call : {"pushFloatC(1)", "push9FloatsC()", "pushStringC('a')", "endDrawBatchC()"}) {
        // pcall turns the error into two results, false and the message. An exception escaping
        // into Lua's caller would not produce them.
        const auto results = lua.doString(std::string("local ok, e = pcall(function() ") + call + " end) return ok, e");
        ASSERT_EQ(results.size(), 2u) << call;
        EXPECT_FALSE(results[0].asBoolean()) << call;
        EXPECT_EQ(results[1].asString(), "unordered_map::at: key not found") << call;
    }
}

} // namespace
