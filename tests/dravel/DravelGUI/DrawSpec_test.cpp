// The interpreter's walk of a list: record lengths, the main loop's errors, the clip stack, text and bitmaps.

#include "dravel/DravelGUI/DrawSpec.h"

#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/DrawSpecFixture.h"
#include "tests/support/TraceCapture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace DrawSpecTest;
using DrawSpec::recordLength;

// A freshly made target counts as this opaque black in pixelsNot(), while pixel() gives 0 for the
// same untouched spot, so the two helpers need different constants for "nothing drawn".
constexpr uint32_t kBlack = 0xFF000000u;

// A record of the opcode followed by fields, padded with zeros to 40 floats (more than any count field asks for).
std::vector<float> record(float opcode, std::initializer_list<std::pair<int, float>> fields = {})
{
    // Fields are set by index without a bounds check, so an index must stay below 40. Index 0 is
    // the opcode itself.
    std::vector<float> r(40, 0.0f);
    r[0] = opcode;
    for (const auto& [index, value] : fields)
        r[size_t(index)] = value;
    return r;
}

TEST(DrawSpecRecordLength, EveryOpcode)
{
    // Indexed by opcode minus 1000. -1 skips the opcodes whose length depends on a count field,
    // which kCounted covers. 0 means no length: besides the unknown 1021 and 1026 this includes
    // 1023 and 1024, which the main loop still has to tell apart because they fail with a
    // different text.
    const int kFixed[] = {9,  11, 9,  9,  -1, -1, 9, 9, 1, 9, 9, 9,  18, 11, -1, 11,
                          10, 22, 10, 18, 12, 0,  6, 0, 0, 9, 0, -1, 9,  9,  15};
    for (int k = 0; k < 31; ++k) {
        if (kFixed[k] < 0)
            continue;
        EXPECT_EQ(recordLength(record(float(1000 + k)).data()), kFixed[k]) << "opcode " << 1000 + k;
    }
    // A fractional count rounds up and a count too small, negative or NaN falls back to the
    // shortest record. Opcodes 1004 and 1005 take 5 + 2n floats: 5 points give 15, and 2.5 counts
    // as 3 and gives 11. Opcode 1014 takes 9 + 2n, so 0.5 gives 11, and 1027 takes 14 + n, so 3
    // gives 17.
    struct
    {
        float opcode;
        int field;
        float count;
        int64_t length;
    } const kCounted[] = {
        {1004, 7, 2.0f, 9},   {1004, 7, 5.0f, 15},  {1004, 7, 2.5f, 11},   {1004, 7, 0.0f, 9}, {1004, 7, -3.0f, 9},
        {1005, 7, 3.0f, 11},  {1005, 7, 3.01f, 13}, {1014, 7, 3.0f, 15},   {1014, 7, 0.0f, 9}, {1014, 7, 0.5f, 11},
        {1027, 13, 0.0f, 14}, {1027, 13, 3.0f, 17}, {1027, 13, -4.0f, 14}, {1004, 7, NAN, 9},  {1014, 7, -INFINITY, 9},
    };
    for (const auto& c : kCounted)
        EXPECT_EQ(recordLength(record(c.opcode, {{c.field, c.count}}).data()), c.length)
            << "opcode " << c.opcode << " count " << c.count;
    // Huge counts give huge lengths for the caller to refuse, not a wrapped small one.
    EXPECT_GT(recordLength(record(1004, {{7, 1e30f}}).data()), int64_t(1) << 32);
    // Converting infinity or 1e30 to an integer directly is undefined in C++, so the count has to
    // be limited before the conversion. Any result above 32 bits will do here.
    EXPECT_GT(recordLength(record(1004, {{7, INFINITY}}).data()), int64_t(1) << 32);
    // A walk that advanced by 0 would stay on the same record for good, so the caller has to treat
    // this result as an error and not as a step.
    for (float opcode : {999.9f, 1021.0f, 1026.0f, 1031.0f, 0.0f, -1000.0f, NAN})
        EXPECT_EQ(recordLength(record(opcode).data()), 0) << opcode;
    // The opcode truncates: 1002.9 is drawFilledRect.
    EXPECT_EQ(recordLength(record(1002.9f).data()), 9);
}

TEST(DrawSpecConversions, TruncationColoursAlphaAndRetinaIds)
{
    // Truncation goes towards zero on both sides, NaN becomes 0 and values out of range stop at
    // plus or minus kIntLimit. 16777215 is 2^24 - 1, which a float holds exactly, so a 24-bit
    // colour survives being stored in the list.
    const struct
    {
        float value;
        int truncated;
    } kInts[] = {{2.9f, 2},
                 {-2.9f, -2},
                 {0.999f, 0},
                 {NAN, 0},
                 {1e30f, DrawSpec::kIntLimit},
                 {-INFINITY, -DrawSpec::kIntLimit},
                 {16777215.0f, 16777215}};
    for (const auto& c : kInts)
        EXPECT_EQ(DrawSpec::toInt(c.value), c.truncated) << c.value;
    EXPECT_EQ(DrawSpec::toColour(16777215.0f), 0xFFFFFFu);
    EXPECT_EQ(DrawSpec::toColour(4210752.5f), 0x404040u);
    // Alpha is scaled by 255, truncated and cut to its low byte, not clamped. 0.5 gives 127.5 and
    // so 127; 2 gives 510, whose low byte is 254; -0.5 gives -127, whose low byte is 129.
    const struct
    {
        float alpha;
        int byte;
    } kAlphas[] = {{1, 255}, {0.5f, 127}, {0, 0}, {0.999f, 254}, {2, 254}, {-0.5f, 129}, {NAN, 0}};
    for (const auto& c : kAlphas)
        EXPECT_EQ(DrawSpec::toAlpha(c.alpha), c.byte) << c.alpha;

    // Resources come in pairs: the even id is the normal one and the id after it the retina one. A
    // negative id such as -1 passes through unchanged, and an odd id is refused even when retina
    // is off.
    EXPECT_EQ(DrawSpec::getPotentialRetinaResourceId(-1, true), -1);
    EXPECT_EQ(DrawSpec::getPotentialRetinaResourceId(4, false), 4);
    EXPECT_EQ(DrawSpec::getPotentialRetinaResourceId(4, true), 5);
    // Caught by hand because the message matters as well as the type: drawing passes it on as the
    // error text of the list.
    try {
        DrawSpec::getPotentialRetinaResourceId(3, false);
        ADD_FAILURE() << "an odd id must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "getPotentialRetinaResource() unexpected id");
    }
}

TEST(DrawSpecRecordLength, NamesOfTheProfilerScopes)
{
    EXPECT_STREQ(DrawSpec::recordName(1000), "drawBitmapTint");
    EXPECT_STREQ(DrawSpec::recordName(1013), "drawText");
    EXPECT_STREQ(DrawSpec::recordName(1012), "drawDurvexGraph");
    EXPECT_STREQ(DrawSpec::recordName(1030), "drawSavedAudioWave");
    // Opcodes without a record have no name, so a caller must test for null before using the
    // result as text.
    EXPECT_EQ(DrawSpec::recordName(1021), nullptr);
    EXPECT_EQ(DrawSpec::recordName(1026), nullptr);
    EXPECT_EQ(DrawSpec::recordName(1031), nullptr);
}

// Most drawing tests work by comparison: the interpreter draws a list into target, the test makes
// the bitmap calls it should amount to on expected, and the two must not differ in a pixel. Both
// must therefore start with the same size and clip.
class DrawSpecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeTarget(target, 64, 64);
        makeTarget(expected, 64, 64);
        resources.addDefaultFontPair();
    }

    // A bitmap of frames stacked vertically, frame k filled with colours[k].
    DrawSpec::cBitmapView addBitmap(int id, int w, int frameHeight, const std::vector<uint32_t>& colours)
    {
        // The frames lie one below the other, so frame k starts k * w * frameHeight pixels into
        // the bitmap. The fill relies on rows lying w pixels apart with no gap.
        auto bitmap = std::make_shared<sdBitmap>();
        bitmap->Create(w, frameHeight * int(colours.size()), 1);
        for (size_t k = 0; k < colours.size(); ++k)
            std::fill_n(bitmap->_access_bits() + k * size_t(w * frameHeight), size_t(w * frameHeight), colours[k]);
        DrawSpec::cBitmapView view;
        view.bitmap = bitmap.get();
        view.frameCount = int(colours.size());
        // view.bitmap is a plain pointer, so the view has to carry a share of the ownership;
        // otherwise the bitmap would be freed when this function returns.
        view.keepAlive = bitmap;
        // The map holds a copy. A test that changes the returned view has to store it again for
        // the change to count.
        resources.bitmaps[id] = view;
        return view;
    }

    // Lives through all the draws of one test, so its look-up records and its clip stack carry
    // over from one draw() to the next unless they are cleared.
    cFakeResources resources;
    sdBitmap target;
    sdBitmap expected;
    cList list;
};

// Every opcode that draws (or draws nothing, like an unknown waveform key) followed by a marker rectangle: the
// marker is drawn only when the first record's length put the walk on it.
TEST_F(DrawSpecTest, TheNextRecordStartsRightAfterEachDrawnOpcode)
{
    addBitmap(2, 4, 4, {0xFFFFFFFFu});
    const int ids = resources.addFloatList("fft", {0, 0, 0.5f, 0.7f});
    // The clip pushed by 1007 covers the whole target, so it cannot hide the marker. 1004 appears
    // with its shortest length and with a longer tail, to cover both ends of a counted record.
    const std::vector<std::vector<float>> records = {
        {1000, 1, 1, 8, 8, 2, 0, 1, 0x808080},
        {1001, 0, 0, 40, 10, 0, 0xFFFFFF, 1, 0, 0, 2},
        {1002, 1, 1, 5, 5, 0xFF0000, 1, 0, 0},
        {1003, 1, 1, 5, 5, 1, 0xFF0000, 1, 0},
        {1004, 1, 1, 10, 10, 0xFF0000, 1, 2, 1},
        {1004, 1, 1, 10, 10, 0xFF0000, 1, 5, 1, 20, 1, 20, 20, 1, 20},
        {1005, 1, 1, 10, 1, 0xFF0000, 1, 3, 0, 5, 10},
        {1006, 10, 10, 5, 5, 0xFF0000, 1, 1, 0},
        {1007, 0, 0, 64, 64, 0, 0, 0, 0},
        {1008},
        {1009, 0, 0, 10, 10, 1, 1, 1, 1},
        {1010, 10, 10, 8, 45, 0xFF0000, 1, 2, 2},
        {1011, 10, 10, 8, 0, 90, 0xFF0000, 1, 2},
        {1013, 0, 0, 40, 20, 0, 0xFFFFFF, 1, 0, 0, 2},
        {1014, 0, 0, 30, 30, 0xFF0000, 1, 3, 2, 0, 10, 5, 20, 10, 30},
        {1015, 0, 0, 30, 30, 0xFF0000, 1, 1, -1, 1, 4},
        {1016, 0, 0, 30, 30, 0xFF0000, 1, 4, 0.5, 4},
        {1018, 0, 0, 30, 30, float(ids), 2, 0, 2, 0xFF0000},
        {1019, 0, 0, 30, 30, 0xFF0000, 1, 0x00FF00, 1, -1, -1, 0, 0, 0, 1, 0, 0, 0},
        {1020, 0, 0, 30, 30, 1, 0xFF0000, 1, float(ids), float(ids), 4, 1},
        {1022, 10, 10, 5, 0xFF0000, 1},
        {1027, 0, 0, 10, 10, 7, 0, 1, 0, 0, 0, 0, 0, 3, 1, 2, 3},
        {1028, 1, 1, 20, 20, 4, 0, 0xFF0000, 1},
        {1029, 1, 1, 20, 20, 4, 0xFF0000, 1, 5},
    };
    for (const std::vector<float>& first : records) {
        SCOPED_TRACE(testing::Message() << "opcode " << first[0] << " of " << first.size() << " floats");
        // Checks the table itself: a row with a float too many or too few would put the marker in
        // the wrong place and blame the interpreter for it.
        ASSERT_EQ(recordLength(first.data()), int64_t(first.size()));
        // A fresh target for each record, so a marker left from the round before cannot pass for
        // this one.
        makeTarget(target, 64, 64);
        list = cList();
        list.strings = {"Hi"};
        list.floats = first;
        list.add({1002, 60, 60, 2, 2, 0x00FF00, 1, 0, 0});
        ASSERT_EQ(errorOf(resources, target, list), "");
        EXPECT_EQ(pixel(target, 61, 61), 0x00FF00u);
    }
}

TEST_F(DrawSpecTest, EmptyListsAndNonPositiveCountsDrawNothing)
{
    // The array holds a valid white rectangle over the whole target, so reading even one record in
    // spite of the count would show up in the pixels.
    const float floats[DrawSpec::kPadding + 9] = {1002, 0, 0, 64, 64, 0xFFFFFF, 1};
    for (int count : {0, -1, -1000}) {
        EXPECT_NO_THROW(DrawSpec::drawFromFloatSpec(resources, target, count, floats, {}));
        EXPECT_EQ(pixelsNot(target, kBlack), 0);
    }
}

TEST_F(DrawSpecTest, ACutLastRecordReadsThePaddingAsZeros)
{
    // drawFilledRect without its two unread fields.
    list.add({1002, 2, 2, 10, 10, 0xFF0000, 1});
    draw(resources, target, list);
    expected.DrawFilledRect(sdRect{2, 2, 10, 10}, 0xFF0000, 0, 255);
    EXPECT_EQ(differingPixels(target, expected), 0);

    // drawLine asking for 5 points with only its head present reads points 3 to 5 as (0, 0).
    makeTarget(target, 64, 64);
    makeTarget(expected, 64, 64);
    list = cList();
    list.add({1004, 10, 30, 50, 30, 0xFFFFFF, 1, 5, 2});
    draw(resources, target, list);
    // The first two points come from the head of the record, fields 1 to 4. Field 7 is the count
    // of 5 and field 8 the 2 given to LinesBegin().
    expected.LinesBegin(10, 30, 2);
    expected.LinesLineTo(50, 30);
    for (int k = 0; k < 3; ++k)
        expected.LinesLineTo(0, 0);
    expected.LinesDraw(0xFFFFFF, 5, 255);
    EXPECT_EQ(differingPixels(target, expected), 0);
    // Two blank images would also be equal, so the test makes sure that something was drawn.
    EXPECT_GT(pixelsNot(target, kBlack), 0);
}

TEST_F(DrawSpecTest, ARecordReachingPastThePaddingEndsTheListWithAnError)
{
    // The list holds 18 floats and 20 of padding: a line of 13 points from index 9 needs 31 floats, up to 40.
    list.add({1002, 0, 0, 4, 4, 0xFFFFFF, 1, 0, 0}).add({1004, 0, 0, 9, 9, 0xFFFFFF, 1, 13, 1});
    EXPECT_EQ(errorOf(resources, target, list),
              "cLuaGGUIWindow::drawFromFloatSpec() opcode 1004 reaches past the end of the list");
    EXPECT_EQ(pixel(target, 1, 1), 0xFFFFFFu); // the record before it stays drawn
    // With 12 points it ends exactly at 38.
    list.floats[16] = 12;
    makeTarget(target, 64, 64);
    EXPECT_EQ(errorOf(resources, target, list), "");
}

TEST_F(DrawSpecTest, UnknownOpcodesFailWithTheirTruncatedNumber)
{
    // The number in the message has gone through the same truncation as the match, so 999.9
    // reports 999, -1000.5 reports -1000 and NaN reports 0.
    struct
    {
        float opcode;
        const char* text;
    } const kCases[] = {
        {999.9f, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!999"},
        {1021, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!1021"},
        {1026.5f, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!1026"},
        {1031, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!1031"},
        {0, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!0"},
        {-1000.5f, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!-1000"},
        {NAN, "cLuaGGUIWindow::drawFromFloatSpec() NO SUCH OPCODE!0"},
    };
    for (const auto& c : kCases) {
        // The bad record stands between two good ones: the first shows that earlier drawing is
        // kept, the last that the walk stops at the error and does not skip past it.
        list = cList();
        list.add({1002, 0, 0, 4, 4, 0xFFFFFF, 1, 0, 0})
            .add({c.opcode, 0, 0})
            .add({1002, 8, 8, 4, 4, 0xFFFFFF, 1, 0, 0});
        makeTarget(target, 64, 64);
        EXPECT_EQ(errorOf(resources, target, list), c.text);
        EXPECT_EQ(pixel(target, 1, 1), 0xFFFFFFu);
        EXPECT_EQ(pixel(target, 9, 9), 0u) << "the rest of the list is not drawn";
    }
}

TEST_F(DrawSpecTest, RecordsOfLaterOpcodesAreNotAvailable)
{
    // operator[] creates the entry, so key 7 exists without data while key 8 does not exist at
    // all. The two 1027 cases below need both states, and neither may raise an error.
    resources.waveformDrawers[7]; // empty: too short to draw
    struct
    {
        std::vector<float> floats;
        const char* text;
    } const kCases[] = {
        {{1012}, ""},
        {{1017, 0, 0, 10, 10, 0, 1, -1, -1, 11}, "eWaveformStyle: No such style value!"},
        {{1025}, ""},                                     // a window without a point grid: nothing drawn
        {{1030, 0, 0, 10, 10, 0, 0, 1, 11, 0, 0, 7}, ""}, // no saved data of key 7: nothing drawn
        {{1027, 0, 0, 10, 10, 7}, ""},
        {{1027, 0, 0, 10, 10, 8}, ""},
    };
    for (const auto& c : kCases) {
        list = cList();
        list.floats = c.floats;
        // The list is first padded to 40 zeros so that recordLength() can read a count field
        // beyond the few floats given, then cut to the length it returns. {1012} thus grows to 40
        // floats and ends at 18.
        list.floats.resize(40, 0.0f);
        list.floats.resize(size_t(recordLength(list.floats.data())));
        EXPECT_EQ(errorOf(resources, target, list), c.text) << c.floats[0];
    }
}

TEST_F(DrawSpecTest, DeprecatedOpcodesFailUnderThePointMapLockAndReleaseIt)
{
    for (float opcode : {1023.0f, 1024.0f}) {
        list = cList();
        list.add({opcode});
        EXPECT_EQ(errorOf(resources, target, list), "Error - must throw a std::exception derived object");
        bool free = false;
        // The lock is tried from another thread because a thread may not call try_lock() on a
        // std::mutex it already holds, and a recursive mutex would let it in and hide a lock left
        // behind by the exception. join() makes the result visible before it is read.
        std::thread([&] {
            free = resources.fPointMapMutex.try_lock();
            if (free)
                resources.fPointMapMutex.unlock();
        }).join();
        EXPECT_TRUE(free) << opcode;
    }
}

TEST_F(DrawSpecTest, CircleStateDrawsThePointGridInTheCurrentClipUnderItsLock)
{
    // Used for two grids with the same content, as drawing writes fDrawnCount into the grid and
    // the counts are compared at the end. The points go in after initialize() and before
    // setupForDrawing().
    auto fill = [](cGridPointsState& grid) {
        grid.initialize(4, 10);
        grid.fSpaceRect = sdRect{0, 0, 64, 64};
        grid.addPoint(0xFF0000, 0, 0.2f, 0.2f, 1.0f);
        grid.addPoint(0x00FF00, 1, 0.7f, 0.6f, 0.5f);
        grid.addPoint(0x0000FF, 2, 0.1f, 0.9f, 0.1f);
        grid.setupForDrawing();
    };
    resources.hasGrid = true;
    // From here on the fake counts each look-up made without the matching lock held.
    resources.checkLocks = true;
    fill(resources.grid);
    cGridPointsState direct;
    fill(direct);
    // The pushed clip leaves out the right half: its cells are neither drawn nor counted.
    list.add({1007, 0, 0, 32, 64, 0, 0, 0, 0}).add({1025, 2, 3, 60, 60, 4, 60, 60, 0});
    draw(resources, target, list);
    expected.SetClipRect(sdRect{0, 0, 32, 64});
    // Fields 1 to 7 of the 1025 record are passed on in order, after the clip rectangle in force.
    direct.draw(expected, sdRect{0, 0, 32, 64}, 2, 3, 60, 60, 4, 60, 60);
    EXPECT_EQ(differingPixels(target, expected), 0);
    EXPECT_GT(pixelsNot(target, kBlack), 0);
    EXPECT_EQ(resources.grid.fDrawnCount, direct.fDrawnCount);
    EXPECT_EQ(resources.lookupsOutsideTheirLock, 0);
}

TEST_F(DrawSpecTest, ClipStackNarrowsAndRestores)
{
    // The red rectangle falls into the empty clip and leaves no trace. The first pop brings back
    // the clip of 20 x 20 at (10, 10) for the green one, the second the full target, and the third
    // finds the stack empty and changes nothing, so the blue one is drawn.
    list.add({1007, 10, 10, 20, 20, 0, 0, 0, 0})
        .add({1007, 100, 100, 5, 5, 0, 0, 0, 0}) // outside: an empty clip
        .add({1002, 0, 0, 64, 64, 0xFF0000, 1, 0, 0})
        .add({1008})
        .add({1002, 0, 0, 64, 64, 0x00FF00, 1, 0, 0})
        .add({1008})
        .add({1008}) // unmatched: nothing to restore
        .add({1002, 0, 0, 2, 2, 0x0000FF, 1, 0, 0});
    draw(resources, target, list);
    expected.SetClipRect(sdRect{10, 10, 20, 20});
    expected.DrawFilledRect(sdRect{0, 0, 64, 64}, 0x00FF00, 0, 255);
    expected.SetClipRect(sdRect{0, 0, 64, 64});
    expected.DrawFilledRect(sdRect{0, 0, 2, 2}, 0x0000FF, 0, 255);
    EXPECT_EQ(differingPixels(target, expected), 0);
    EXPECT_TRUE(resources.clips.empty());

    // The empty clip of a rectangle outside keeps the current corner and a zero size.
    cList push;
    push.add({1007, 100, 100, 5, 5, 0, 0, 0, 0});
    // A push without a pop outlasts the list: the target keeps the narrowed clip and the saved
    // full one stays on the stack.
    draw(resources, target, push);
    sdRect clip;
    target.GetClipRect(&clip);
    EXPECT_EQ(clip.w * clip.h, 0);
    ASSERT_EQ(resources.clips.size(), 1u);
    EXPECT_EQ(resources.clips[0].w, 64);
}

TEST_F(DrawSpecTest, FontIdsAndTheRetinaEntry)
{
    // Font id -1 stands for the default font 0, in both kinds of text record. With retina on, the
    // same ids lead to font 1.
    list.strings = {"A", "B", "C"};
    list.add({1001, 0, 0, 40, 10, -1, 0xFFFFFF, 1, 0, 0, 1})
        .add({1001, 0, 10, 40, 10, 0, 0xFFFFFF, 1, 0, 0, 1})
        .add({1013, 0, 20, 40, 10, -1, 0xFFFFFF, 1, 0, 0, 1});
    draw(resources, target, list);
    EXPECT_EQ(resources.fontLookups, (std::vector<int>{0, 0, 0}));

    resources.retina = true;
    // The look-ups add up over draws, so the three from the first draw must go before the second
    // is checked.
    resources.fontLookups.clear();
    draw(resources, target, list);
    EXPECT_EQ(resources.fontLookups, (std::vector<int>{1, 1, 1}));

    // Retina is still on here. Id 2 leads to 3, which is no font either, while 1 is odd and fails
    // on the pairing rule with its own message.
    const struct
    {
        float font;
        const char* text;
    } kFails[] = {
        {2, "cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!"},
        {-2, "cLuaGGUIWindow::drawFromFloatSpec() eDrawingOpcode_drawText no such font!"},
        {1, "getPotentialRetinaResource() unexpected id"},
    };
    for (const auto& c : kFails) {
        cList bad;
        bad.strings = {"A"};
        bad.add({1001, 0, 0, 40, 10, c.font, 0xFFFFFF, 1, 0, 0, 1});
        EXPECT_EQ(errorOf(resources, target, bad), c.text) << c.font;
    }
}

TEST_F(DrawSpecTest, EachTextRecordTakesTheNextString)
{
    // Text records hold no index to their string. 1001 and 1013 share one running position, so the
    // order of the records decides who gets which string.
    list.strings = {"AB", "CD"};
    list.add({1001, 0, 0, 64, 16, 0, 0xFFFFFF, 1, 0, 0, 2}).add({1013, 0, 20, 64, 16, 0, 0xFFFFFF, 1, 0, 0, 2});
    // A third record finds no string left: it draws nothing and fails nothing.
    list.add({1001, 0, 40, 64, 16, 0, 0xFFFFFF, 1, 0, 0, 5});
    draw(resources, target, list);
    const sdFont& font = *resources.fonts[0];
    // Centres the text vertically in the 16 pixels of the rectangle: the middle at 8, moved by the
    // baseline offset and up by half the height of the font's bitmap.
    const int ay = 0 + 8 + font.GetBaselineOffset() - font.GetBitmapHeight() / 2;
    expected.ClipRectUnion(sdRect{0, 0, 64, 16});
    expected.DrawText("AB", font, 0, ay, 0xFFFFFF, 0, 0, 5, 255);
    expected.SetClipRect(sdRect{0, 20, 64, 16});
    expected.DrawTextInRect("CD", font, 0, 20, sdRect{0, 20, 64, 16}, 0xFFFFFF, 16, 0, 5, 255);
    EXPECT_EQ(differingPixels(target, expected), 0);
    EXPECT_GT(pixelsNot(target, kBlack), 0);
    // The text records leave the clip as they found it.
    sdRect clip;
    target.GetClipRect(&clip);
    EXPECT_EQ(clip.w, 64);
    EXPECT_EQ(clip.h, 64);
}

TEST_F(DrawSpecTest, CentredAndRightAlignedTextAnchors)
{
    const sdFont& font = *resources.fonts[0];
    for (int flags : {0, 1, 2}) {
        // The rectangle reaches to x = 106, past the usual 64 pixels, so both images are made
        // wider for this test.
        makeTarget(target, 128, 32);
        makeTarget(expected, 128, 32);
        list = cList();
        list.strings = {"Mid"};
        list.add({1001, 5, 4, 101, 20, 0, 0xFFFFFF, 1, 1, float(flags), 3});
        draw(resources, target, list);
        // Flag 1 anchors at the middle, flag 2 at the right edge and 0 at the left. The odd width
        // shows the integer division: 101 / 2 gives 50, so the middle is at 55.
        const int anchor = flags == 1 ? 5 + 50 : flags == 2 ? 5 + 101 : 5;
        expected.ClipRectUnion(sdRect{5, 4, 101, 20});
        expected.DrawText("Mid", font, anchor, 4 + 10 + font.GetBaselineOffset() - font.GetBitmapHeight() / 2, 0xFFFFFF,
                          unsigned(flags), 1, 5, 255);
        EXPECT_EQ(differingPixels(target, expected), 0) << "flags " << flags;
        EXPECT_GT(pixelsNot(target, kBlack), 0);
    }
}

TEST(DrawSpecUtf8, ConversionToLatin1)
{
    struct
    {
        // Some literals in the table are split because a hex escape takes in every hex digit that
        // follows, and the letter b is one.
        std::string text;
        // Counts bytes and not characters, so ü needs 2. It is limited to the range from 0 to the
        // length of the string.
        int count;
        // A two-byte character is (lead & 0x1F) << 6 | (next & 0x3F): C3 BC gives 0xC0 | 0x3C =
        // 0xFC. With the second byte cut off, 0xC0 remains. Characters above 0xFF become \x01.
        std::string latin1;
        // True when the count ends inside a character of three or four bytes. A cut after the lead
        // byte of a two-byte character is not reported.
        bool cut;
    } const kCases[] = {
        {"plain", 5, "plain", false},
        {"plain", 3, "pla", false},
        {"plain", 99, "plain", false}, // a count beyond the string: the string
        {"plain", -4, "", false},
        {"\xC3\xBC", 2, "\xFC", false}, // ü
        {"a\xE2\x82\xAC"
         "b",
         5,
         "a\x01"
         "b",
         false},                                  // a three-byte character
        {"\xF0\x9F\x98\x80!", 5, "\x01!", false}, // a four-byte character
        {"\xC3\xBC", 1, "\xC0", false},           // cut after the lead byte of ü
        {"\xC3", 5, "\xC0", false},               // the string ends after the lead byte
        {"a\xE2\x82\xAC", 3, "a\x01", true},      // cut inside a three-byte character
        {"\xF0\x9F\x98\x80", 3, "\x01", true},
        {"\xC5\x81", 2, "\x01", false}, // Ł is above 0xFF
        {"\x80\x41", 2, "\x01", false}, // a stray continuation byte taken as a lead: (0 << 6) | 1
    };
    for (const auto& c : kCases) {
        // Filled beforehand to show that the output is replaced and not appended to, even when the
        // result is empty.
        std::string out = "old";
        EXPECT_EQ(DrawSpec::utf8ToLatin1(c.text, c.count, out), c.cut) << c.text;
        EXPECT_EQ(out, c.latin1) << c.text << " count " << c.count;
    }
}

TEST_F(DrawSpecTest, ACutMultiByteCharacterIsTracedWhenTracing)
{
    // Tracing is a global switch, so the destructor turns it off however the test ends and later
    // tests do not inherit it.
    struct cTracing
    {
        cTracing() { QIM::infoTracing(true); }
        ~cTracing() { QIM::infoTracing(false); }
    };
    list.strings = {"a\xE2\x82\xAC", "a\xE2\x82\xAC", "\xC3\xBC"};
    list.add({1001, 0, 0, 40, 10, 0, 0xFFFFFF, 1, 0, 0, 2}); // cut: warned only while tracing
    {
        // The capture has its own scope so that it is gone before the second one starts.
        DravelTest::cTraceCapture capture;
        draw(resources, target, list);
        EXPECT_TRUE(capture.linesContaining("Error in UTF-8").empty());
    }
    // The list still holds its first record, so the second draw has three: the cut one again, the
    // whole string with 4 bytes, and ü with 1 byte. Just the first of them may warn.
    list.add({1001, 0, 0, 40, 10, 0, 0xFFFFFF, 1, 0, 0, 4}).add({1001, 0, 0, 40, 10, 0, 0xFFFFFF, 1, 0, 0, 1});
    cTracing tracing;
    DravelTest::cTraceCapture capture;
    draw(resources, target, list);
    const auto lines = capture.linesContaining("Warning! Error in UTF-8 to Latin-1 conversion : a");
    EXPECT_EQ(lines.size(), 1u) << "the whole string and the cut lead byte of ü warn nothing";
}

TEST_F(DrawSpecTest, BitmapFramesAndCentring)
{
    // Frame 0 is the red upper half of the strip and frame 1 the green lower half. The tint
    // 0x808080 used below leaves the colours of the bitmap as they are.
    addBitmap(4, 8, 6, {0xFFFF0000u, 0xFF00FF00u});
    // Frame 2 of 2 is past the strip: frame 0.
    list.add({1000, 0, 0, 8, 6, 4, 2, 1, 0x808080}).add({1000, 20, 0, 8, 6, 4, 1, 1, 0x808080});
    draw(resources, target, list);
    EXPECT_EQ(pixel(target, 3, 3), 0xFF0000u);
    EXPECT_EQ(pixel(target, 23, 3), 0x00FF00u);

    // A bitmap narrower than the rectangle is centred; a wider one overhangs both sides equally.
    makeTarget(target, 64, 64);
    addBitmap(6, 20, 4, {0xFF0000FFu});
    list = cList();
    list.add({1000, 10, 10, 20, 10, 4, 0, 1, 0x808080}) // 8 x 6 in 20 x 10: at (16, 12)
        .add({1000, 30, 40, 10, 4, 6, 0, 1, 0x808080}); // 20 x 4 in 10 x 4: from 25 to 44
    draw(resources, target, list);
    // The points lie on both sides of the edges. The 8 x 6 bitmap at (16, 12) ends at (23, 17), so
    // 15 and 24 in x and 18 in y must be untouched.
    const struct
    {
        int x, y;
        uint32_t colour;
    } kProbes[] = {{15, 12, 0}, {16, 12, 0xFF0000}, {23, 17, 0xFF0000}, {24, 17, 0}, {16, 18, 0},
                   {24, 40, 0}, {25, 40, 0x0000FF}, {44, 43, 0x0000FF}, {45, 43, 0}};
    for (const auto& p : kProbes)
        EXPECT_EQ(pixel(target, p.x, p.y), p.colour) << p.x << ", " << p.y;
}

TEST_F(DrawSpecTest, BitmapBorderTileResizeAndMissingIds)
{
    // A border widens the target rectangle on every side: 20 x 20 at (10, 10) with a border of 2
    // becomes 24 x 24 at (8, 8), while the source stays the full 6 x 6 frame.
    DrawSpec::cBitmapView view = addBitmap(8, 6, 6, {0xFFFFFFFFu});
    view.tileResize = true;
    view.border = 2;
    view.blend = 0;
    resources.bitmaps[8] = view;
    list.add({1000, 10, 10, 20, 20, 8, 0, 1, 0x808080}).add({1000, 0, 0, 64, 64, 12, 0, 1, 0x808080});
    draw(resources, target, list);
    expected.DrawTileResize(*view.bitmap, sdRect{8, 8, 24, 24}, sdRect{0, 0, 6, 6}, 0, 255, 0x808080);
    EXPECT_EQ(differingPixels(target, expected), 0);
    EXPECT_EQ(pixel(target, 8, 8), 0xFFFFFFu);
    // The missing id 12 was looked up as well, and it neither drew nor raised an error.
    EXPECT_EQ(resources.bitmapLookups, (std::vector<int>{8, 12}));
}

TEST_F(DrawSpecTest, LookUpsHappenUnderTheirLocks)
{
    addBitmap(2, 4, 4, {0xFFFFFFFFu});
    resources.levels = {{1}};
    std::vector<uint8_t> slice(40, 0);
    const float above = 1;
    // memcpy puts the bytes of a float into the byte buffer without relying on its alignment.
    for (size_t at : {20u, 24u, 28u})
        std::memcpy(&slice[at], &above, 4);
    const int slices = resources.addData("slices", slice.data(), slice.size());
    resources.checkLocks = true;
    list.strings = {"a", "b"};
    list.add({1000, 0, 0, 8, 8, 2, 0, 1, 0x808080})
        .add({1001, 0, 0, 20, 10, 0, 0xFFFFFF, 1, 0, 0, 1})
        .add({1013, 0, 0, 20, 10, 0, 0xFFFFFF, 1, 0, 0, 1})
        .add({1019, 0, 0, 40, 40, 0xFFFFFF, 1, 0xFF0000, 1, -1, float(slices), 0, 0, 0, 1, 0, 0, 0});
    draw(resources, target, list);
    // The number of look-ups is checked too, since a count of zero outside the locks would prove
    // nothing if no look-up had happened.
    EXPECT_EQ(resources.bitmapLookups.size(), 1u);
    EXPECT_EQ(resources.fontLookups.size(), 3u) << "two text records and the slice labels";
    EXPECT_EQ(resources.lookupsOutsideTheirLock, 0);
}

TEST_F(DrawSpecTest, RectBarsAreClippedToTheirRectangle)
{
    // Each pair holds the top and bottom of a bar, measured from the top of the rectangle, and the
    // bars start 30 / 3 = 10 pixels apart. The pair (5, 10) gives y = 15 and a height of 5; (-5,
    // 8) gives y = 5 and a height of 13, so it sticks out above.
    list.add({1014, 10, 10, 30, 20, 0xFF0000, 1, 3, 4, 0, 30, 5, 10, -5, 8});
    draw(resources, target, list);
    expected.SetClipRect(sdRect{10, 10, 30, 20});
    expected.DrawFilledRect(sdRect{10, 10, 4, 30}, 0xFF0000, 5, 255);
    expected.DrawFilledRect(sdRect{20, 15, 4, 5}, 0xFF0000, 5, 255);
    expected.DrawFilledRect(sdRect{30, 5, 4, 13}, 0xFF0000, 5, 255);
    EXPECT_EQ(differingPixels(target, expected), 0);
    // The first bar would reach down to y = 39, but the rectangle ends before 30, so this point
    // inside the bar must stay black.
    EXPECT_EQ(pixel(target, 11, 31), 0u);
    sdRect clip;
    target.GetClipRect(&clip);
    // The clip used for the bars has been taken back, so later records can draw on the whole
    // target again.
    EXPECT_EQ(clip.w, 64);
}

} // namespace
