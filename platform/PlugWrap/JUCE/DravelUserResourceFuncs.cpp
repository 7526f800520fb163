/*
 * Turns resource streams into the objects of the user-resource cache and derives new bitmaps from
 * cached ones. dravelGlobals_InitUserResourceFuncs fills the two function tables through which the
 * loaders and the calculation are reached. The bitmap and font loaders read the whole stream and
 * take further settings from the file name; samples go through the sample loader.
 * dravelProcessBitmap resolves its key to a source entry and argument words, clones the source and
 * changes only the clone. Each of them reports a size in usage, and a font that cannot be loaded
 * or a missing source bitmap ends in an exception.
 */
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"
#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/resources/catalog/iZVResourceCatalog.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/PlugWrap/JUCE/cDravelSampleData.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <strings.h>

std::atomic<int64_t> s_info_pixeldata_loaded{0};

namespace {

constexpr int64_t kMaxResizeSide = 16000;

// A null stream gives an empty vector, which dravelLoadFont answers with a default font.
std::vector<uint8_t> readAll(const std::shared_ptr<iZVResourceInputStream>& stream)
{
    std::vector<uint8_t> bytes;
    if (stream)
        ReadEntireResourceStream(stream.get(), bytes);
    return bytes;
}

// Compares from the last dot on and ignores case, so extension must include its dot: "a.b.JPG"
// matches ".jpg", and a name without a dot matches nothing.
bool hasExtension(const char* name, const char* extension)
{
    const char* dot = std::strrchr(name, '.');
    return dot && strcasecmp(dot, extension) == 0;
}

// Saturated: the cache counts in int.
int pixelBytes(const sdBitmap& bitmap)
{
    // Four bytes a pixel, multiplied in 64 bits before the limit applies: 30000 x 20000 pixels
    // would be 2400000000 bytes and are reported as INT_MAX.
    return int(std::min<int64_t>(int64_t(bitmap.GetWidth()) * bitmap.GetHeight() * 4, INT_MAX));
}

// The argument at index as atoi reads it, limited to int; absent or empty arguments give the default.
int argument(const std::vector<std::string>& words, size_t index, int fallback)
{
    if (index >= words.size() || words[index].empty())
        return fallback;
    // Text that does not begin with a number reads as 0, not as the fallback; "12px" reads as 12.
    const long value = std::strtol(words[index].c_str(), nullptr, 10);
    return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

bool hasArgument(const std::vector<std::string>& words, size_t index)
{
    return index < words.size() && !words[index].empty();
}

// The words are the width and height of one frame, while the bitmap holds all frames stacked in
// its height. Without a height word it follows from the source: 100 x 400 with 4 frames and width
// 50 gives (400 / 4) * 50 / 100 = 50 a frame. With retina that becomes a bitmap of 100 x 400
// pixels at scaling 2.
void resize(sdBitmap& bitmap, const sdBitmap& source, int frameCount, const std::vector<std::string>& words,
            bool retina)
{
    const int64_t frames = std::max(frameCount, 1);
    int64_t width = argument(words, 0, 1);
    int64_t height = 0;
    if (hasArgument(words, 1))
        height = argument(words, 1, 0);
    else if (source.GetDPIWidth() > 0) // the frame's aspect ratio
        height = (source.GetDPIHeight() / frames) * width / source.GetDPIWidth();
    const int64_t factor = retina ? 2 : 1;
    // The limits apply to the finished bitmap, so all frames together share the 16000 rows. The
    // lower limit of 1 also catches zero or negative arguments and a height that could not be
    // derived.
    bitmap.Resize(int(std::clamp<int64_t>(width * factor, 1, kMaxResizeSide)),
                  int(std::clamp<int64_t>(height * factor * frames, 1, kMaxResizeSide)), true);
    bitmap.SetDPIScaling(float(factor));
}

// Without a word it halves once; a count of zero or less leaves the bitmap as it is.
void halve(sdBitmap& bitmap, const std::vector<std::string>& words)
{
    const int count = argument(words, 0, 1);
    for (int i = 0; i < count; ++i) {
        // Checked before each step, so a large count stops once a side is down to 2 pixels.
        if (bitmap.GetWidth() <= 2 || bitmap.GetHeight() <= 2)
            break;
        bitmap.Half();
        // The scaling follows each step taken: from 2 it goes to 1, then to 0.5.
        bitmap.SetDPIScaling(bitmap.GetDPIScaling() / 2);
    }
}

} // namespace

void dravelGlobals_InitUserResourceFuncs(std::vector<tUserResourceFunc>& resourceFuncs,
                                         std::vector<tUserCalculationFunc>& calculationFuncs)
{
    resourceFuncs.assign({&dravelLoadBitmap, &dravelLoadFont, &dravelLoadSample});
    // One function fills all six slots and tells them apart by its kind argument, so the number of
    // slots must agree with cases 0 to 5 of its switch.
    calculationFuncs.assign(6, &dravelProcessBitmap);
}

std::shared_ptr<iUserResourceBase> dravelLoadBitmap(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                    const char* name, const std::string&, int& usage)
{
    const std::vector<uint8_t> bytes = readAll(stream);
    int frameCount = 1;
    bool tileResize = false;
    bool is2x = false;
    int extraPixels = 0;
    SD_BLEND blend = SD_BLEND_AUTO;
    parseBitmapFilenameForInfo(name, frameCount, tileResize, is2x, extraPixels, blend);
    auto bitmap = std::make_shared<cDravelGUIBitmap>(int(bytes.size()), bytes.data(), frameCount, tileResize,
                                                     extraPixels, blend, hasExtension(name, ".jpg"));
    // The pixels of a 2x file stand for half as many units in each direction, which later size
    // calculations take from this scaling.
    if (is2x)
        bitmap->fBitmap.SetDPIScaling(2.0f);
    usage = pixelBytes(bitmap->fBitmap);
    // Relaxed order is enough because the counter publishes no other data. Bitmaps made by
    // dravelProcessBitmap are not added.
    s_info_pixeldata_loaded.fetch_add(usage, std::memory_order_relaxed);
    return bitmap;
}

// Of the file name's settings only the blend mode and the 2x flag are used here. An empty resource
// gives the default font, but data that cannot be loaded throws.
std::shared_ptr<iUserResourceBase> dravelLoadFont(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                  const char* name, const std::string&, int& usage)
{
    const std::vector<uint8_t> bytes = readAll(stream);
    int frameCount = 1;
    bool tileResize = false;
    bool is2x = false;
    int extraPixels = 0;
    SD_BLEND blend = SD_BLEND_COLOR;
    parseBitmapFilenameForInfo(name, frameCount, tileResize, is2x, extraPixels, blend);
    auto font = std::make_shared<cDravelGUIFont>(blend);
    if (bytes.empty())
        font->fFont.CreateDefault(0);
    else if (!font->fFont.Load(int(bytes.size()), bytes.data(), -6666, is2x ? 2.0f : 1.0f))
        QIM_THROW(std::runtime_error(std::string("dravelLoadFont could not create font from data: ") + name));
    // The size of the font file, so a default font counts as 0.
    usage = int(bytes.size());
    return font;
}

std::shared_ptr<iUserResourceBase> dravelLoadSample(const std::shared_ptr<iZVResourceInputStream>& stream,
                                                    const char* name, const std::string&, int& usage)
{
    const std::shared_ptr<iDravelSampleLoader> loader = getDravelSampleLoader();
    // The .qvac decoder receives the stream itself; other formats are first read into memory as a
    // whole.
    const cDecodedSample decoded =
        hasExtension(name, ".qvac") ? loader->decodeQVAC(stream) : loader->decodeAudioFile(readAll(stream));
    // Four bytes for each channel of each frame: 48000 stereo frames count as 384000 bytes.
    usage = int(std::clamp<int64_t>(int64_t(decoded.frames) * decoded.channels * 4, 0, INT_MAX));
    return std::make_shared<cDravelSampleData>(decoded.sample, decoded.frames, decoded.channels);
}

// Throws when the key leads to no entry, the entry yields nothing, or what it holds is not a
// bitmap; the cast turns all three into a null source.
std::shared_ptr<iUserResourceBase> dravelProcessBitmap(const std::string& key, int kind, int& usage)
{
    std::shared_ptr<iSharedUserResource> entry;
    std::vector<std::string> words;
    dravelGlobalsHelper_specToSingleSourceCalc(key, entry, words);
    // Held while the copy is made, so that a purge cannot take the pixels away.
    const std::shared_ptr<iUserResourceBase> held = entry ? entry->acquire(false) : nullptr;
    const auto* source = dynamic_cast<const cDravelGUIBitmap*>(held.get());
    if (!source)
        QIM_THROW(std::runtime_error("dravelProcessBitmap without a source bitmap: " + key));

    auto made = std::make_shared<cDravelGUIBitmap>();
    sdBitmap& bitmap = made->fBitmap;
    // The source stays in the cache for other users, so every change below goes to this clone.
    bitmap.CreateClone(source->fBitmap, -1, -1);
    // The clone covers only the pixel object; the frame and blend settings beside it have to be
    // carried over one by one.
    made->fFrameCount = source->fFrameCount;
    made->fTileResize = source->fTileResize;
    made->fExtraPixels = source->fExtraPixels;
    made->fBlend = source->fBlend;

    // Integers in the given unit; absent ones take the fallback.
    auto ratio = [&](size_t index, float unit, float fallback) {
        // With unit 100 the word "150" gives 1.5. The fallback is not divided, so it must already
        // be in the final scale.
        return hasArgument(words, index) ? float(argument(words, index, 0)) / unit : fallback;
    };
    switch (kind) {
    case 0:
    case 1:
        resize(bitmap, source->fBitmap, source->fFrameCount, words, kind == 1);
        break;
    case 2: {
        // The values for absent words, already divided: a key that gives only its first word
        // changes only the first parameter.
        const float identity[9] = {0, 1, 0, 1, 1, 1, 0, 0, 0};
        float values[9];
        for (size_t i = 0; i < 9; ++i)
            values[i] = ratio(i, 100.0f, identity[i]);
        bitmap.Process(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                       values[8]);
        break;
    }
    case 3:
        halve(bitmap, words);
        break;
    case 4:
        // Twice the pixels on each side at scaling 2 keep the nominal size of a source at scaling
        // 1: 100 x 50 becomes 200 x 100 pixels.
        bitmap.Resize(bitmap.GetWidth() * 2, bitmap.GetHeight() * 2, false);
        bitmap.SetDPIScaling(2.0f);
        break;
    case 5: {
        // The same call as kind 2 with its first and last three parameters at their defaults; only
        // the middle three come from the key, in 255ths, so "51" gives 0.2.
        bitmap.Process(0, 1, 0, ratio(0, 255.0f, 1.0f), ratio(1, 255.0f, 1.0f), ratio(2, 255.0f, 1.0f), 0, 0, 0);
        break;
    }
    default:
        QIM::trace(QIM::ERROR, "dravelProcessBitmap error: %s", key.c_str());
        break;
    }
    // Measured after the switch, because most kinds that change the size do so there.
    usage = pixelBytes(bitmap);
    return made;
}
