// The recorder procs over a scratch pad the test registers: the image written and given back, write failures as
// the result text, the frame ranges and point counts the pad is asked for, and the points drawn.

#include "platform/common/model/AudioScratchPad.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValueList;

// A recorder's pad: one image handed out at a time, counted calls, the arguments of the last calls, and points
// that may be fewer than asked for.
class cFakeScratchPad final : public Model::iAudioScratchPad
{
public:
    bool haveRecording() const override { return fRecording; }
    unsigned char* createWaveFile(unsigned& size, float fadeSeconds, float gain, unsigned start, unsigned end,
                                  bool absolute, bool trimSilence) override
    {
        // The count goes up even when the call is refused below, so a test can tell a refused
        // request from one that was never made.
        ++fCreated;
        // The arguments are recorded before the refusal check, all as floats and in the order of
        // the parameters, with booleans as 0 or 1.
        fWaveArguments = {fadeSeconds, gain, float(start), float(end), float(absolute), float(trimSilence)};
        size = 0;
        // Until the image is given back, a further request gets null and a size of 0.
        if (fOut || fImage.empty())
            return nullptr;
        fOut = true;
        size = unsigned(fImage.size());
        return fImage.data();
    }
    void freeWaveFile(unsigned char* image) override
    {
        // The pad keeps ownership of the image, so the very pointer it handed out has to come
        // back.
        EXPECT_EQ(image, fImage.data());
        fOut = false;
        ++fFreed;
    }
    int getRecordingLength() override { return fLength; }
    void getWavePoints(int start, int end, bool absolute, int count, std::vector<float>& points) override
    {
        fPointArguments = {start, end, int(absolute), count};
        // The points are appended whatever count was asked for, so the caller has to go by what it
        // received.
        points.insert(points.end(), fPoints.begin(), fPoints.end());
    }

    bool fRecording = true;
    std::vector<unsigned char> fImage = {'R', 'I', 'F', 'F', 1, 2, 3};
    bool fOut = false;
    int fCreated = 0;
    int fFreed = 0;
    std::vector<float> fWaveArguments;
    // Fractions are scaled by this length: 0.5 becomes frame 44100.
    int fLength = 88200;
    std::vector<float> fPoints;
    std::vector<int> fPointArguments;
};

// Globals whose writes fail with a standard exception or with something else.
class cFailingWriteGlobals : public cWindowGlobals
{
public:
    void saveRawResource(const char*, const char*, bool, const char*, uint32_t, bool) override
    {
        if (fStandard)
            throw std::runtime_error("disk full");
        // An int is not derived from std::exception, so it gets past a handler for standard
        // exceptions and tests the catch-all.
        throw 42;
    }
    bool fStandard = true;
};

class RecorderProcs : public cAudioProcsTest
{
protected:
    RecorderProcs()
    {
        fWindow = makeGraphWindow();
        // The cast to the interface comes before the pointer is stored, so the address kept is
        // that of the interface part of the fake.
        fStore->setPointer("Recorder", static_cast<Model::iAudioScratchPad*>(&fPad));
        fPoints = fStore->create("Points", 1);
    }
    ~RecorderProcs() override
    {
        // The store must not keep a pointer to fPad, which is destroyed right after this body. The
        // window goes next, while the pad still exists.
        fStore->setPointer("Recorder", nullptr);
        fWindow.reset();
    }
    LuaValueList call(const std::string& name, LuaValueList args) { return callProc(*fWindow, name, args); }
    std::vector<uint8_t> saved(const char* path)
    {
        std::vector<uint8_t> out;
        // A resource that does not exist gives an empty vector, so a missing file shows up as a
        // failed comparison.
        if (fGlobals->resourceExists("user", path, false))
            fGlobals->getRawResource("user", path, false, out, true);
        return out;
    }
    std::vector<float> floatsOf(int id)
    {
        // The data size is in bytes and a float takes four of them, so 12 bytes give three values.
        std::vector<float> out(size_t(fStore->getDataSize(id)) / 4);
        fStore->copyData(id, out.data(), int(out.size() * 4));
        return out;
    }
    const cZoomableWaveForm* drawer()
    {
        // The lookup inserts nothing. The result is null until a proc has drawn into "Points".
        const auto found = fWindow->waveformDrawers().find(fPoints);
        return found == fWindow->waveformDrawers().end() ? nullptr : &found->second;
    }

    cFakeScratchPad fPad;
    std::unique_ptr<cTestWindow> fWindow;
    int fPoints = -1;
};

TEST_F(RecorderProcs, SavingWritesThePadsImageAndGivesItBack)
{
    EXPECT_TRUE(call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "take.wav"}).empty());
    // These are the defaults when the script names only the pad, domain and path: no fade, gain 1,
    // range 0 to 0, not absolute, no trimming.
    EXPECT_EQ(fPad.fWaveArguments, (std::vector<float>{0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(
        call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "again.wav", 0.5, 100.0, 2000.0, true, 0.25, true})
            .empty());
    // The script and the pad order the values differently. The script gives fade, start, end,
    // absolute, gain, trim, so its fifth option 0.25 arrives as the pad's second argument.
    EXPECT_EQ(fPad.fWaveArguments, (std::vector<float>{0.5f, 0.25f, 100, 2000, 1, 1}));
    EXPECT_EQ(saved("take.wav"), fPad.fImage);
    EXPECT_EQ(saved("again.wav"), fPad.fImage);
    EXPECT_EQ(fPad.fCreated, 2);
    EXPECT_EQ(fPad.fFreed, 2);
    // Frames the pad's unsigned arguments cannot hold are limited.
    call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "x.wav", 0.0, -5.0, 1e12});
    EXPECT_EQ(fPad.fWaveArguments[2], 0.0f);
    // As a float the largest unsigned value rounds up to 4294967296, so both sides are compared
    // after the same conversion.
    EXPECT_EQ(fPad.fWaveArguments[3], float(std::numeric_limits<unsigned>::max()));
}

TEST_F(RecorderProcs, WriteFailuresAreTheResultAndTheImageGoesBack)
{
    const auto failing = std::make_shared<cFailingWriteGlobals>();
    // The factory hands out one shared object, so changing fStandard below takes effect without
    // registering it again.
    setDravelGlobalsFactory([failing] { return failing; });
    const LuaValueList standard = call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "take.wav"});
    failing->fStandard = false;
    const LuaValueList other = call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "take.wav"});
    // The usual globals return before the first ASSERT, since a failing ASSERT leaves the test at
    // once and would skip this step.
    setDravelGlobalsFactory([globals = fGlobals] { return globals; });
    ASSERT_EQ(standard.size(), 1u);
    EXPECT_EQ(standard[0].asString(), "Error in saveWaveFileFromAudioRecorder:disk full");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].asString(), "Unknown error in saveWaveFileFromAudioRecorder (...)");
    // Both failed writes still gave their image back.
    EXPECT_EQ(fPad.fFreed, 2);
    EXPECT_FALSE(fPad.fOut);
}

TEST_F(RecorderProcs, WithoutARecordingOrAnImageNothingIsWritten)
{
    EXPECT_TRUE(call("saveWaveFileFromAudioRecorder", {"NoRecorder", "user", "a.wav"}).empty());
    fPad.fRecording = false;
    EXPECT_TRUE(call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "b.wav"}).empty());
    // The question whether there is a recording comes before the request for an image, so the pad
    // was never asked for one.
    EXPECT_EQ(fPad.fCreated, 0);
    fPad.fRecording = true;
    fPad.fOut = true; // the image is still handed out
    EXPECT_TRUE(call("saveWaveFileFromAudioRecorder", {"Recorder", "user", "c.wav"}).empty());
    EXPECT_EQ(fPad.fCreated, 1);
    // A refused request returns null, and null is not handed to freeWaveFile.
    EXPECT_EQ(fPad.fFreed, 0);
    for (const char* path : {"a.wav", "b.wav", "c.wav"})
        EXPECT_FALSE(fGlobals->resourceExists("user", path, false)) << path;
}

TEST_F(RecorderProcs, PointRangesAreFractionsOfTheRecordingOrFrames)
{
    fPad.fPoints = {0.1f, -0.4f, 0.3f};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        LuaValueList range;
        // The numbers are start, end, absolute flag and count. Without the flag the range is
        // scaled by 88200 frames, so 0.5 to 1.0 asks for 44100 to 88200. With it the frames pass
        // unchanged. NaN and negative starts become 0, and 1e9 times the length is limited to the
        // largest int.
        std::vector<int> asked;
    } cases[] = {
        {{}, {0, 0, 0, 3}},
        {{0.5, 1.0}, {44100, 88200, 0, 3}},
        {{100.0, 2000.0, true}, {100, 2000, 1, 3}},
        {{-5.0, nan, true}, {0, 0, 1, 3}},
        {{nan, 1e9}, {0, std::numeric_limits<int>::max(), 0, 3}},
    };
    for (const auto& c : cases) {
        LuaValueList args{"Recorder", 3, "Points"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        // The result is the signed maximum: 0.3 wins although -0.4 is larger in size.
        EXPECT_FLOAT_EQ(float(call("getWavePointsFromAudioRecorder", args).at(0).asNumber()), 0.3f);
        EXPECT_EQ(fPad.fPointArguments, c.asked);
    }
}

TEST_F(RecorderProcs, NormalisingChangesOnlyTheDrawing)
{
    fPad.fPoints = {0.1f, 0.25f, 0.2f, 0.25f};
    EXPECT_FLOAT_EQ(
        float(
            call("getWavePointsFromAudioRecorder", {"Recorder", 4, "Points", 0.0, 0.0, false, true}).at(0).asNumber()),
        0.25f);
    // The stored values and the returned maximum stay as the pad gave them.
    EXPECT_EQ(floatsOf(fPoints), fPad.fPoints);
    ASSERT_NE(drawer(), nullptr);
    EXPECT_EQ(drawer()->fChannels, 1);
    // The samples drawn are divided by the peak of 0.25, so 0.1 becomes 0.4 and 0.2 becomes 0.8.
    EXPECT_EQ(drawer()->fSamples, (std::vector<float>{0.4f, 1.0f, 0.8f, 1.0f}));
    EXPECT_EQ(drawer()->fLevels.size(), 2u);
    EXPECT_EQ(drawer()->fSampleThreshold, 0.33f);
    call("getWavePointsFromAudioRecorder", {"Recorder", 4, "Points"});
    // Normalising does not stick: a call without the flag draws the plain points again.
    EXPECT_EQ(drawer()->fSamples, fPad.fPoints);
}

// No recorder, no points asked for, fewer points than asked: nothing read past what the pad gave.
TEST_F(RecorderProcs, MissingPointsGiveNoMaximumAndNoReadPast)
{
    fPad.fPoints = {0.5f, 0.75f, 0.25f};
    // Ten points were asked for and three came, so the maximum and the sizes below rest on those
    // three.
    EXPECT_EQ(call("getWavePointsFromAudioRecorder", {"Recorder", 10, "Points"}).at(0).asNumber(), 0.75);
    EXPECT_EQ(floatsOf(fPoints), fPad.fPoints);
    ASSERT_NE(drawer(), nullptr);
    EXPECT_EQ(drawer()->fFrames, 3u);
    EXPECT_EQ(drawer()->fSamples, fPad.fPoints);

    // Cleared so that an empty list after the loop proves the pad was not asked again.
    fPad.fPointArguments.clear();
    for (const LuaValueList& args : {LuaValueList{"NoRecorder", 10, "Points"}, LuaValueList{"Recorder", 0, "Points"},
                                     LuaValueList{"Recorder", -3, "Points"}}) {
        EXPECT_EQ(call("getWavePointsFromAudioRecorder", args).at(0).asNumber(), 0.0);
        // The stored value is emptied while the drawing keeps the points of the last successful
        // call.
        EXPECT_EQ(fStore->getDataSize(fPoints), 0);
        EXPECT_EQ(drawer()->fSamples, fPad.fPoints) << "unchanged";
    }
    EXPECT_TRUE(fPad.fPointArguments.empty());
    // The name of the target value is checked before the pad is asked, so an unknown name leaves
    // the recorder untouched.
    EXPECT_EQ(procFailure(*fWindow, "getWavePointsFromAudioRecorder", {"Recorder", 10, "NoSuchValue"}),
              "No such model param: NoSuchValue");
    EXPECT_TRUE(fPad.fPointArguments.empty());
}

} // namespace
} // namespace DravelTest
