// The background drawer against its drawing thread: many cycles of random commands and batches give the same
// pixels as the same steps drawn directly, and destroying the drawer mid-cycle or right after a wake-up ends.

#include "dravel/AsyncDrawer/cAsyncDrawer.h"
#include "tests/dravel/AsyncDrawer/AsyncDrawerFixture.h"
#include "tests/support/Deadline.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelTest::cRectInterpreter;

// Random coordinates run from -4 to 28, so rectangles and clips also cross the edges or have
// negative sizes.
constexpr int kSize = 24;

// One random step of a paint, applied through the drawer or directly.
struct cStep
{
    int kind; // 0 batch, 1 filled rect, 2 fill alpha, 3 set clip
    // Filled for batches only; rect serves kinds 1 and 3, colour and blend kind 1.
    std::vector<float> floats;
    sdRect rect;
    unsigned int colour;
    int blend;
};

std::vector<cStep> randomPaint(std::mt19937& random)
{
    std::uniform_int_distribution<int> coordinate(-4, kSize + 4), kind(0, 3), records(0, 4), byte(0, 255);
    std::vector<cStep> steps;
    const int n = std::uniform_int_distribution<int>(0, 8)(random);
    // Each paint starts with the full clip, matching the clip drawDirectly() starts from, so
    // nothing depends on the paint before.
    steps.push_back({3, {}, {0, 0, kSize, kSize}, 0, 0});
    for (int i = 0; i < n; ++i) {
        cStep step{kind(random),
                   {},
                   {coordinate(random), coordinate(random), coordinate(random), coordinate(random)},
                   static_cast<unsigned int>(random() & 0xFFFFFF),
                   byte(random) % 4};
        // A batch may get no records at all, which tests the empty batch as well.
        if (step.kind == 0) {
            for (int r = records(random); r > 0; --r) {
                // x is shifted by 4 into 0 to 32 because cRectInterpreter throws on a negative x,
                // which would end the cycle early. The NaN below goes to index 3 of the six
                // floats, the height.
                step.floats.insert(step.floats.end(),
                                   {float(coordinate(random) + 4), float(coordinate(random)), float(coordinate(random)),
                                    float(coordinate(random)), float(random() & 0xFFFFFF), float(byte(random))});
                // NaN sizes must draw nothing in either path.
                if (byte(random) < 8)
                    step.floats[step.floats.size() - 3] = std::numeric_limits<float>::quiet_NaN();
            }
        }
        steps.push_back(step);
    }
    return steps;
}

void drawThrough(cAsyncDrawer& drawer, cRectInterpreter& interpreter, sdBitmap& bitmap, const std::vector<cStep>& steps)
{
    drawer.startDrawCycle(&interpreter, &bitmap);
    for (const cStep& step : steps) {
        switch (step.kind) {
        case 0:
            for (float f : step.floats)
                drawer.pushFloat(f);
            // Closed even when no floats were pushed; the drawer has to skip such a batch by
            // itself.
            drawer.endDrawBatch();
            break;
        case 1:
            drawer.drawFilledRect(step.rect, step.colour, step.blend);
            break;
        case 2:
            drawer.fillAlpha(1);
            break;
        default:
            drawer.setClip(step.rect);
        }
    }
    drawer.endDrawCycle();
}

// The reference for drawThrough(): the same steps on the calling thread, without a queue. A new
// kind of step needs a branch in both functions.
void drawDirectly(sdBitmap& bitmap, const std::vector<cStep>& steps)
{
    sdRect clip{0, 0, kSize, kSize};
    for (const cStep& step : steps) {
        if (step.kind == 3) {
            // Setting a clip draws nothing; it is kept for the steps that follow, until the next
            // one replaces it.
            clip = step.rect;
            continue;
        }
        bitmap.SetClipRect(clip);
        // An empty batch is left out, as the drawer never passes one to its interpreter.
        if (step.kind == 0 && !step.floats.empty())
            cRectInterpreter::draw(bitmap, int(step.floats.size()), step.floats.data());
        else if (step.kind == 1)
            bitmap.DrawFilledRect(step.rect, step.colour, step.blend, 255);
        else if (step.kind == 2)
            makeOpaque(bitmap, clip, 1);
    }
}

TEST(AsyncDrawerConcurrency, RandomCyclesDrawAsTheSameStepsDrawnDirectly)
{
    DravelTest::withinDeadline(std::chrono::seconds(240), [] {
        // The fixed seed repeats the same paints on each run, so the cycle number in a failure
        // message points to the same steps again.
        std::mt19937 random(20261215);
        cRectInterpreter interpreter;
        cAsyncDrawer drawer;
        // Neither bitmap is cleared between cycles. Blends build on earlier results, and comparing
        // after each cycle names the first one that differs.
        sdBitmap through, direct;
        through.Create(kSize, kSize, 1);
        direct.Create(kSize, kSize, 1);
        for (int cycle = 0; cycle < 10000; ++cycle) {
            const std::vector<cStep> steps = randomPaint(random);
            drawThrough(drawer, interpreter, through, steps);
            drawDirectly(direct, steps);
            ASSERT_TRUE(DravelTest::samePixels(through, direct)) << "cycle " << cycle;
        }
    });
}

// Nothing is checked but that the rounds finish: a destructor waiting for a thread that missed its
// wake-up would hang here.
TEST(AsyncDrawerConcurrency, DestructionMidCycleOrRightAfterAWakeUpEnds)
{
    DravelTest::withinDeadline(std::chrono::seconds(120), [] {
        DravelTest::cRecordingInterpreter interpreter;
        // Keeps the thread busy inside a batch for a while, so that destruction can meet it in the
        // middle of drawing.
        interpreter.fDelay = std::chrono::microseconds(50);
        sdBitmap bitmap;
        bitmap.Create(8, 8, 1);
        for (int round = 0; round < 1000; ++round) {
            // Made anew in each round and destroyed at the end of the loop body, before the
            // interpreter and the bitmap it uses.
            cAsyncDrawer drawer;
            drawer.startDrawCycle(&interpreter, &bitmap);
            // Rounds with 0 or 2 batches are the even ones and end their cycle; those with 1 or 3
            // are destroyed with it open.
            for (int b = round % 4; b > 0; --b) {
                drawer.pushFloat(float(b));
                drawer.endDrawBatch();
            }
            // Every other round ends its cycle first, so destruction follows the thread's last wake-up at once.
            if (round % 2 == 0)
                drawer.endDrawCycle();
        }
    });
}

} // namespace
