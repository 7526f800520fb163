/*
 * Lets scripts save a recorder's audio as a wave resource and draw its wave points. Both procs
 * look the recorder up by name as a pointer kept in the window's store, and do without it when
 * there is none. Saving borrows a finished wave image from the pad, writes it out as a raw
 * resource and hands the image back. The points proc stores the pad's points under a value id,
 * passes a copy to the window's waveform under the same id, and returns the largest point.
 */
#include "dravel/DravelGUI/audioprocs/RecorderProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/audioprocs/WavResourceProcs.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/model/AudioScratchPad.h"
#include "platform/common/model/MetaParams.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Diluculum::LuaValueList;

// Null for a name no recorder registered, or whose recorder is gone.
Model::iAudioScratchPad* scratchPadOf(cLuaGGUIWindow& window, const std::string& name)
{
    try {
        // The cast is unchecked, so the name must belong to a pointer registered as an audio
        // scratch pad.
        return static_cast<Model::iAudioScratchPad*>(window.getStore()->getPointer(name));
    } catch (const std::out_of_range&) {
        return nullptr;
    }
}

// A script's number as a frame position of the pad: truncated, NaN and negatives 0, the top of the type at most.
template <typename T> T framePosition(double value)
{
    // Written as a negated comparison because NaN compares false with everything and so ends up
    // here along with zero and the negatives.
    if (!(value > 0.0))
        return 0;
    // The limit is applied while the value is still a double, since converting one beyond the
    // integer's range is undefined. For a 32-bit unsigned, 2.9 gives 2 and 5e9 gives 4294967295.
    return T(std::min(value, double(std::numeric_limits<T>::max())));
}

double optionalNumber(const LuaValueList& args, size_t k, double otherwise)
{
    return hasProcArgument(args, k) ? procArgument(args, k).asNumber() : otherwise;
}

bool optionalFlag(const LuaValueList& args, size_t k)
{
    return hasProcArgument(args, k) && procArgument(args, k).asBoolean();
}

// The only result is an error text, returned when the write throws. A script gets none after a
// successful write, nor when there is no recorder, no recording or no image.
void procSaveWaveFileFromAudioRecorder(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string& name = procStringArgument(args, 1);
    const std::string& domain = procStringArgument(args, 2);
    const std::string& path = procStringArgument(args, 3);
    const auto fade = float(optionalNumber(args, 4, 0.0));
    const auto first = framePosition<unsigned>(optionalNumber(args, 5, 0.0));
    const auto end = framePosition<unsigned>(optionalNumber(args, 6, 0.0));
    const bool flag = optionalFlag(args, 7);
    const auto gain = float(optionalNumber(args, 8, 1.0));
    const bool trimSilence = optionalFlag(args, 9);
    Model::iAudioScratchPad* pad = scratchPadOf(window, name);
    if (pad == nullptr || !pad->haveRecording())
        return;
    unsigned size = 0;
    unsigned char* image = pad->createWaveFile(size, fade, gain, first, end, flag, trimSilence);
    if (image == nullptr)
        return;
    // The image is the pad's: it goes back whatever the write did.
    struct cGiveBack
    {
        Model::iAudioScratchPad* pad;
        unsigned char* image;
        ~cGiveBack() { pad->freeWaveFile(image); }
    } giveBack{pad, image};
    try {
        getDravelGlobals()->saveRawResource(domain.c_str(), path.c_str(), false, reinterpret_cast<const char*>(image),
                                            size, false);
    } catch (const std::exception& e) {
        results.emplace_back(std::string("Error in saveWaveFileFromAudioRecorder:") + e.what());
    } catch (...) {
        results.emplace_back("Unknown error in saveWaveFileFromAudioRecorder (...)");
    }
}

void procGetWavePointsFromAudioRecorder(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string& name = procStringArgument(args, 1);
    const int count = procIntArgument(args, 2);
    const std::string& valueName = procStringArgument(args, 3);
    const double start = optionalNumber(args, 4, 0.0);
    const double end = optionalNumber(args, 5, 0.0);
    const bool frames = optionalFlag(args, 6);
    const bool normalise = optionalFlag(args, 7);
    const Model::pStore& store = window.getStore();
    // Written below whatever the recorder gives: a value the store lacks would be an id of -1.
    const int id = Model::nameToIdThrowOnFail(store, valueName.c_str());

    std::vector<float> points;
    Model::iAudioScratchPad* pad = scratchPadOf(window, name);
    if (pad != nullptr && count > 0) {
        // Without the frames flag, start and end are fractions of the recording: 0.25 of a length
        // of 48000 becomes position 12000. With it they are taken as positions already, hence the
        // factor of 1.
        const double length = frames ? 1.0 : double(pad->getRecordingLength());
        pad->getWavePoints(framePosition<int>(start * length), framePosition<int>(end * length), frames, count, points);
    }
    // The value gets the points as the pad gave them, before any scaling. It is written without a
    // recorder too, then with a size of 0.
    store->setData(id, points.data(), int(points.size() * sizeof(float)));

    const float largest = points.empty() ? 0.0f : *std::max_element(points.begin(), points.end());
    // What the pad gave, up to the count asked for; nothing drawn without points.
    const size_t drawn = std::min(points.size(), size_t(std::max(count, 0)));
    if (drawn > 0) {
        // Scaling works on a copy, so the points vector stays as stored. Points of 0.1 and 0.4 are
        // drawn as 0.25 and 1; a largest point of 0 skips the division.
        std::vector<float> drawing(points.begin(), points.begin() + std::ptrdiff_t(drawn));
        if (normalise && largest != 0.0f)
            for (float& value : drawing)
                value /= largest;
        setAudioProcsWaveform(window, id, 1, drawn, drawing.data());
    }
    // Returned whether or not the drawing was scaled, and 0 when there are no points.
    results.emplace_back(double(largest));
}

} // namespace

void registerRecorderProcs()
{
    registerProcProvider("saveWaveFileFromAudioRecorder", &procSaveWaveFileFromAudioRecorder);
    registerProcProvider("getWavePointsFromAudioRecorder", &procGetWavePointsFromAudioRecorder);
}
