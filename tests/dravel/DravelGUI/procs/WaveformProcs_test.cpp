// The saved waveform procs: live and static data by key, the file archive and its limits, the shared-memory
// block read by another process, and the archives that files and other processes could damage.

#include "dravel/WaveformDrawing/WaveformArchive.h"
#include "platform/audio/KDShared/cQVACSample.h"
#include "platform/audio/api/AudioSampleResource.h"
#include "platform/audio/api/cAudioSample.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/dravel/DravelGUI/procs/IpcPeerProcess.h"
#include "tests/dravel/DravelGUI/procs/LockingGlobals.h"
#include "tests/support/WaveformStore.h"
#include "tests/support/qvac/QvacWriter.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

namespace DravelTest {
namespace {

namespace bip = boost::interprocess;
using Diluculum::LuaValueList;
using WaveformDrawing::cWaveformData;

// Compares floats exactly, without a tolerance, because a waveform that went through an archive
// must come back unchanged.
bool sameData(const cWaveformData& a, const cWaveformData& b)
{
    return a.fPeaks == b.fPeaks && a.fPeaks2 == b.fPeaks2 && a.fMarkers == b.fMarkers && a.fPosition == b.fPosition &&
           a.fPhase == b.fPhase;
}

class cWaveformProcs : public cGUIProcsTest
{
protected:
    // The order matters: the boot scripts have to be in the globals, and the factory has to hand
    // those globals out, before makeWindow builds a window that reads them.
    cWaveformProcs()
    {
        fLocking->saveTextResource("luasystem", "BaseSystem.lua", false, kWindowBaseScript, false);
        fLocking->saveTextResource("app", "GUIBoot.lua", false, "", false);
        setDravelGlobalsFactory([globals = fLocking] { return globals; });
        fWindow = makeWindow();
    }
    // The window goes first, while the globals and the base fixture are still alive.
    ~cWaveformProcs() override { fWindow.reset(); }

    // The window's own map by reference, so tests can plant entries and inspect results without
    // going through the procs under test.
    tSavedWaveformData& saved() { return fWindow->savedWaveformData(); }
    // Curves of the given float count in all.
    static cWaveformData dataOf(size_t floats)
    {
        cWaveformData data;
        // Deals the floats out in turn, so dataOf(500) has curves of 167, 167 and 166 floats and
        // dataOf(6) has 2 in each. The damaged archive further down relies on the latter.
        for (size_t k = 0; k < floats; ++k)
            (k % 3 == 0 ? data.fPeaks : k % 3 == 1 ? data.fPeaks2 : data.fMarkers).push_back(float(k) / 7.0f);
        data.fPosition = 5;
        data.fPhase = 0.25f;
        return data;
    }
    // Reads the stored file past the waveform procs, so a test can tell whether a save touched it.
    std::vector<uint8_t> fileBytes(const char* path)
    {
        std::vector<uint8_t> bytes;
        fLocking->getRawResource("app", path, false, bytes, true);
        return bytes;
    }

    std::shared_ptr<cLockingGlobals> fLocking = std::make_shared<cLockingGlobals>();
    std::unique_ptr<cTestWindow> fWindow;
};

TEST_F(cWaveformProcs, LiveDataIsReadFromTheWindowsStore)
{
    cWaveformStore values(fStore);
    const int a = values.addDescriptor(3, 1, {0.5f, 0.25f, 1.0f});
    const int b = values.addDescriptor(3, 0, {0.1f, 0.2f, 0.3f});
    EXPECT_FALSE(call(*fWindow, "savedWaveformDataExists", {9})[0].asBoolean());
    // The last argument is the key and the one before it the style. The lookup below with 9.7
    // finds the entry of 9, as the fraction of a key is dropped.
    call(*fWindow, "updateSavedLiveWaveformData", {3, a, b, -1, -1, -1, false, -60, 0.5, 2, 9});
    EXPECT_TRUE(call(*fWindow, "savedWaveformDataExists", {9.7})[0].asBoolean());
    // The expected waveform is built straight from the store, with the same count, arrays and
    // style, so an argument the proc passes on in the wrong place makes the two differ.
    cWaveformData::cDataSpec spec;
    spec.fCount = 3;
    spec.fArrayIds[0] = a;
    spec.fArrayIds[1] = b;
    spec.fStyle = WaveformDrawing::eWaveformStyle_right;
    EXPECT_TRUE(sameData(saved().at(9), cWaveformData(fStore, spec)));

    EXPECT_EQ(failure(*fWindow, "updateSavedLiveWaveformData", {3, a, b, -1, -1, -1, false, -60, 0.5, 11, 9}),
              "eWaveformStyle: No such style value!");
    // The nearest counts outside each end of the range. The message prints whole numbers although
    // Lua passes doubles, hence the cast to int.
    for (const double count : {-1.0, 1048577.0})
        EXPECT_EQ(failure(*fWindow, "updateSavedLiveWaveformData", {count, a, b, -1, -1, -1, false, -60, 0.5, 0, 9}),
                  "cWaveformData: point count " + std::to_string(int(count)) + " outside 0 .. 1048576");
}

struct cStaticCase
{
    int channels, bits;
    // Largest accepted difference per bar: one 16-bit step, 1/32768, for 16-bit files, and only
    // float rounding for 32-bit ones.
    double tolerance;
};

class cStaticWaveforms : public cWaveformProcs, public ::testing::WithParamInterface<cStaticCase>
{};

TEST_P(cStaticWaveforms, PeaksFollowTheChannelAverage)
{
    const cStaticCase& c = GetParam();
    const int frames = 64;
    // Samples lie channel after channel, not interleaved: with 64 frames, frame 5 of the second
    // channel is at 64 + 5. The sine runs on from one channel into the next, so the two channels
    // differ and their average is neither of them.
    std::vector<float> values;
    for (int k = 0; k < frames * c.channels; ++k)
        values.push_back(0.7f * std::sin(float(k) * 0.37f));
    // The sample gets a copy, because the original values are needed for the comparison below.
    const std::vector<unsigned char> wav =
        QIM::cAudioSample(std::vector<float>(values), c.channels, 48000, false).GetWavData(0, -1, c.bits);
    fLocking->saveRawResource("app", "s.wav", false, reinterpret_cast<const char*>(wav.data()), uint32_t(wav.size()),
                              false);
    // One bar per frame: bar j > 0 is the magnitude of the average of frame j + 1.
    call(*fWindow, "updateSavedStaticWaveformData", {4, frames, "app", "s.wav", false, 10});
    const cWaveformData& data = saved().at(4);
    ASSERT_EQ(data.fPeaks.size(), size_t(frames));
    // Bar j reads frame j + 1, so the last bar checked is 62, with frame 63. Bar 63 would read
    // past its channel: beyond the vector for mono, into the second channel for stereo.
    for (int j = 1; j < frames - 1; ++j) {
        float average = 0;
        // The sign is dropped only after averaging, so opposite samples cancel: 0.5 and -0.3 give
        // 0.1, not 0.4.
        for (int ch = 0; ch < c.channels; ++ch)
            average += values[size_t(ch * frames + j + 1)] / float(c.channels);
        ASSERT_NEAR(data.fPeaks[size_t(j)], std::fabs(average), c.tolerance) << j;
    }
    EXPECT_EQ(data.fPhase, -1.0f);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// cStaticCase. It shows a parameter as "2ch_16bit" instead of raw bytes.
void PrintTo(const cStaticCase& c, std::ostream* os)
{
    *os << c.channels << "ch_" << c.bits << "bit";
}

INSTANTIATE_TEST_SUITE_P(Files, cStaticWaveforms,
                         ::testing::Values(cStaticCase{1, 16, 1.0 / 32768}, cStaticCase{2, 16, 1.0 / 32768},
                                           cStaticCase{1, 32, 1e-7}, cStaticCase{2, 32, 1e-7}));

TEST_F(cWaveformProcs, StaticDataOfAnEmptyMissingOrCompressedPath)
{
    // An empty path is no error: it gives as many zero bars as were asked for, here 3. A path that
    // names nothing fails instead.
    call(*fWindow, "updateSavedStaticWaveformData", {1, 3, "app", "", false, 10});
    EXPECT_EQ(saved().at(1).fPeaks, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(failure(*fWindow, "updateSavedStaticWaveformData", {1, 3, "app", "none.wav", false, 10}),
              "updateSavedStaticWaveformData: Could not find resource: \"app\" \"none.wav\"");
    // Plain text under a qvac name: the resource is found, so the failure comes from its content.
    fLocking->saveTextResource("app", "kick.qvac", false, "compressed", false);
    EXPECT_EQ(failure(*fWindow, "updateSavedStaticWaveformData", {1, 3, "app", "kick.qvac", false, 10}),
              "Invalid data format");
    // The style is checked even for an empty path, which style 10 accepted above.
    EXPECT_EQ(failure(*fWindow, "updateSavedStaticWaveformData", {1, 3, "app", "", false, 4}),
              "cWaveformData: cAudioSample constructor does not support the waveform style: transient");
}

// A qvac resource is decoded: its waveform is that of a float WAV of the same audio.
TEST_F(cWaveformProcs, StaticDataOfAQvacIsThatOfItsDecodedAudio)
{
    const std::vector<uint8_t> qvac = DravelTest::qvacOfTones(2, 2000, 5, 4);
    // The WAV is written with 32 bits so that no rounding comes between the two waveforms and they
    // can be compared exactly.
    const std::vector<unsigned char> wav = decodeAudioSampleFile("kick.qvac", qvac).GetWavData(0, -1, 32);
    fLocking->saveRawResource("app", "kick.qvac", false, reinterpret_cast<const char*>(qvac.data()),
                              uint32_t(qvac.size()), false);
    fLocking->saveRawResource("app", "kick.wav", false, reinterpret_cast<const char*>(wav.data()), uint32_t(wav.size()),
                              false);
    call(*fWindow, "updateSavedStaticWaveformData", {1, 50, "app", "kick.qvac", false, 10});
    call(*fWindow, "updateSavedStaticWaveformData", {2, 50, "app", "kick.wav", false, 10});
    // Without this check, two waveforms that were both empty would pass as equal.
    ASSERT_EQ(saved().at(1).fPeaks.size(), 50u);
    EXPECT_TRUE(sameData(saved().at(1), saved().at(2)));
}

TEST_F(cWaveformProcs, FilesHoldOneWaveformWithinTheirBuffer)
{
    // A key never filled saves the empty waveform and gets its entry.
    call(*fWindow, "saveWaveformDataToFile", {3.9, "app", "empty.wave", false});
    // The key 3.9 was cut to 3, and at() throws if the save made no entry there.
    EXPECT_TRUE(sameData(saved().at(3), cWaveformData()));
    EXPECT_FALSE(fileBytes("empty.wave").empty());

    // 400 floats take 1600 bytes and still fit the file buffer together with the archive's own
    // fields.
    saved()[1] = dataOf(400);
    call(*fWindow, "saveWaveformDataToFile", {1, "app", "w.wave", false});
    EXPECT_TRUE(call(*fWindow, "loadWaveformDataFromFile", {2, "app", "w.wave", false})[0].asBoolean());
    EXPECT_TRUE(sameData(saved().at(2), saved().at(1)));

    // 500 floats are 2000 bytes of floats alone: the save fails and the file stays as it was.
    const std::vector<uint8_t> before = fileBytes("w.wave");
    saved()[1] = dataOf(500);
    EXPECT_EQ(failure(*fWindow, "saveWaveformDataToFile", {1, "app", "w.wave", false}),
              "write area exhausted: iostream error");
    // Comparing bytes rather than loading the file also notices a partly written archive.
    EXPECT_EQ(fileBytes("w.wave"), before);

    // A missing file creates nothing; a foreign one removes the key's entry.
    const LuaValueList missing = call(*fWindow, "loadWaveformDataFromFile", {7, "app", "none.wave", false});
    EXPECT_FALSE(missing[0].asBoolean());
    // Uses count, because saved()[7] would itself create the entry whose absence is checked.
    EXPECT_EQ(saved().count(7), 0u);
    fLocking->saveTextResource("app", "foreign.wave", false, "this is not an archive", false);
    // Key 2 holds the waveform loaded above, so its removal can be seen. A file that is no archive
    // returns false, whereas the shared-memory load reports an error and keeps the entry.
    EXPECT_FALSE(call(*fWindow, "loadWaveformDataFromFile", {2, "app", "foreign.wave", false})[0].asBoolean());
    EXPECT_EQ(saved().count(2), 0u);
}

TEST_F(cWaveformProcs, AnUnknownKeyTakesNoLockAndBusyLocksFail)
{
    // Nothing was ever stored under 42, so the save returns quietly before it asks for the lock.
    call(*fWindow, "saveWaveformDataToSharedMemory", {42});
    EXPECT_TRUE(fLocking->fLockCalls.empty());
    fLocking->fBusy = true;
    // The save needs an entry to get as far as the lock; without one it would return early as
    // above.
    saved()[1] = dataOf(3);
    EXPECT_EQ(failure(*fWindow, "saveWaveformDataToSharedMemory", {1}),
              "saveWaveformDataToSharedMemory: Failed to acquire lock");
    EXPECT_EQ(failure(*fWindow, "loadWaveformDataFromSharedMemory", {1}),
              "loadWaveformDataFromSharedMemory: Failed to acquire lock");
    // Refused requests are recorded too. Both procs ask once and for the same lock, which is what
    // keeps a save and a load from overlapping in the block.
    EXPECT_EQ(fLocking->fLockCalls, (std::vector<std::string>(2, "Nimbrel/app SharedWaveformData -1")));
}

// One test for everything that uses the block: its name is fixed, so parallel tests would meet in it.
TEST_F(cWaveformProcs, TheBlockCarriesWaveformsToAnotherProcessAndSurvivesHostileBytes)
{
    // Removes the block on every way out of the test, a failed ASSERT or an exception included.
    // The name is not tied to the life of a process, so the block would otherwise remain for the
    // next run.
    struct cRemove
    {
        ~cRemove() { bip::shared_memory_object::remove("SharedWaveformData"); }
    } remove;
    // Clears a block that an aborted earlier run may have left, so the first save starts from
    // nothing.
    bip::shared_memory_object::remove("SharedWaveformData");

    // What the file buffer refuses fits the block.
    saved()[1] = dataOf(500);
    call(*fWindow, "saveWaveformDataToSharedMemory", {1});
    call(*fWindow, "loadWaveformDataFromSharedMemory", {2});
    EXPECT_TRUE(sameData(saved().at(2), saved().at(1)));

    // A second process loads the block and prints what it found. For 500 floats the curve sizes
    // are 167, 167 and 166, and the last marker is 497 / 7 = 71, which shows that the end of the
    // third curve arrived too.
    cIpcPeer peer({"wave"});
    const cWaveformData& sent = saved().at(1);
    EXPECT_EQ(peer.line(), "loaded " + std::to_string(sent.fPeaks.size()) + " " + std::to_string(sent.fPeaks2.size()) +
                               " " + std::to_string(sent.fMarkers.size()) + " position 5 phase 0.25 last " +
                               std::to_string(sent.fMarkers.back()));

    // Bytes other processes wrote: text, and an archive whose second count promises more floats than the block
    // holds. The entry keeps what it had.
    const auto fillBlock = [](const std::vector<char>& content) {
        // Relies on the block the save above left behind: a newly created object has size zero and
        // could not be mapped. The content must not be longer than the block, as the copy does not
        // check it.
        bip::shared_memory_object object(bip::open_or_create, "SharedWaveformData", bip::read_write);
        bip::mapped_region region(object, bip::read_write);
        // Clears the whole block first, so that no tail of an earlier archive follows the new
        // bytes.
        std::memset(region.get_address(), 0, region.get_size());
        std::memcpy(region.get_address(), content.data(), content.size());
    };
    std::vector<char> hostile(WaveformDrawing::kWaveformSharedBytes, 0);
    // Starts from a valid archive, so that loading gets past the signature and fails only at the
    // changed count.
    const size_t length = WaveformDrawing::saveWaveformArchive(dataOf(6), hostile.data(), hostile.size());
    hostile.resize(length);
    // 2^40 floats would be 4 TiB. The count lies 40 bytes before the end: two 4-byte fields, then
    // the third curve's two floats and 8-byte count, then the second curve's two floats and its
    // own 8-byte count, 4 + 4 + 8 + 8 + 8 + 8. Other curve sizes in dataOf(6) or another archive
    // layout would move it.
    const uint64_t huge = uint64_t(1) << 40;
    // The second curve's count: the first curve has loaded by then, so only a fresh object keeps the entry whole.
    std::memcpy(hostile.data() + length - 4 - 4 - 2 * 4 - 8 - 2 * 4 - 8, &huge, 8);
    const std::string text = "not an archive";
    struct cHostile
    {
        std::vector<char> bytes;
        const char* error;
    };
    // The damaged archive must come last, because the comparison at the end expects the block to
    // hold it still.
    for (const cHostile& h : {cHostile{std::vector<char>(text.begin(), text.end()), "invalid signature"},
                              cHostile{hostile, "input stream error"}}) {
        fillBlock(h.bytes);
        EXPECT_EQ(failure(*fWindow, "loadWaveformDataFromSharedMemory", {2}), h.error);
        // Entry 2 is still the copy of entry 1 from the first load, so any curve taken over from
        // the damaged archive would make them differ.
        EXPECT_TRUE(sameData(saved().at(2), saved().at(1)));
    }
    // A save that does not fit the block leaves it as it was.
    saved()[3] = dataOf(6000);
    // 6000 floats are 24000 bytes, more than the block takes.
    EXPECT_EQ(failure(*fWindow, "saveWaveformDataToSharedMemory", {3}), "write area exhausted: iostream error");
    bip::shared_memory_object object(bip::open_only, "SharedWaveformData", bip::read_only);
    bip::mapped_region region(object, bip::read_only);
    // The block still begins with the bytes of the damaged archive, so the failed save wrote no
    // part of its own archive over them.
    EXPECT_EQ(std::memcmp(region.get_address(), hostile.data(), hostile.size()), 0);
}

} // namespace
} // namespace DravelTest
