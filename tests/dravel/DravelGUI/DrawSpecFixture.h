/*
 * Runs drawing records against a real sdBitmap without a window. A test fills the public members
 * and the store of cFakeResources, collects records in a cList, sizes a bitmap with makeTarget and
 * calls draw, which passes the floats and strings to the interpreter. The interpreter then calls
 * back into cFakeResources for whatever a record names. Most look-ups return a found flag and hand
 * the object to a callback, so bitmaps, fonts and the grid are used while their mutex is held.
 * Afterwards the test compares pixels or reads the logs and counters that the look-ups left
 * behind.
 */
#pragma once

// A window stand-in for the drawing-opcode interpreter's tests: bitmaps and fonts by id, a store for the data
// records, the clip stack, and the look-ups it was asked for. Plus record builders and pixel comparison.

#include "dravel/DravelGUI/DrawSpec.h"
#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"
#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"
#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace DrawSpecTest {

class cFakeResources : public DrawSpec::iDrawSpecResources
{
public:
    bool hasRetina() override { return retina; }
    Model::iStore* store() override { return fStore.get(); }
    bool withBitmap(int id, DrawSpec::cCallRef<void(const DrawSpec::cBitmapView&)> use) override
    {
        std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
        // Logged before the search, so an id without a bitmap shows up too.
        bitmapLookups.push_back(id);
        // Adds 1 when another thread could have taken the mutex. checkLocks is tested first, so no
        // thread is started unless a test asks for it.
        lookupsOutsideTheirLock += checkLocks && !heldElsewhere(fBitmapMutex);
        const auto it = bitmaps.find(id);
        if (it == bitmaps.end())
            return false;
        use(it->second);
        return true;
    }
    DrawSpec::eFontLookup withFont(int fontId, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use) override
    {
        std::lock_guard<std::recursive_mutex> lock(fFontMutex);
        int entry = 0;
        // Turns the record's font id, the retina flag and the number of loaded fonts into an
        // index. The index is used on kFound alone, and fonts[entry] below relies on it being in
        // range then.
        const DrawSpec::eFontLookup found = DrawSpec::fontEntry(fontId, retina, int(fonts.size()), entry);
        if (found != DrawSpec::eFontLookup::kFound)
            return found;
        // Logs the resolved entry, not the id asked for; an id that fontEntry turns down leaves no
        // trace.
        fontLookups.push_back(entry);
        lookupsOutsideTheirLock += checkLocks && !heldElsewhere(fFontMutex);
        // A slot may hold a null pointer: it counts as looked up, but the callback is not run.
        if (fonts[size_t(entry)] == nullptr)
            return DrawSpec::eFontLookup::kNoFont;
        DrawSpec::cFontView view;
        view.font = fonts[size_t(entry)].get();
        view.blend = fontBlend;
        use(view);
        return found;
    }
    void withPointMap(DrawSpec::cCallRef<void()> use) override
    {
        // The same mutex guards withGridPoints. It is recursive, so a callback running here can
        // look up the grid on the same thread without blocking itself.
        std::lock_guard<std::recursive_mutex> lock(fPointMapMutex);
        use();
    }
    bool withGridPoints(DrawSpec::cCallRef<void(cGridPointsState&)> use) override
    {
        if (!hasGrid)
            return false;
        std::lock_guard<std::recursive_mutex> lock(fPointMapMutex);
        lookupsOutsideTheirLock += checkLocks && !heldElsewhere(fPointMapMutex);
        use(grid);
        return true;
    }
    bool withWaveformDrawer(int key, DrawSpec::cCallRef<void(cZoomableWaveForm&)> use) override
    {
        const auto found = waveformDrawers.find(key);
        if (found == waveformDrawers.end())
            return false;
        use(found->second);
        return true;
    }
    bool withDurvexGraph(DrawSpec::cCallRef<void(cDurvexGraphDrawing&)> use) override
    {
        // The same graph is handed out on each call, so a test can read afterwards what drawing
        // did to it.
        use(graph);
        return true;
    }
    bool withSliceLevels(size_t slice, DrawSpec::cCallRef<void(const std::vector<float>&)> use) override
    {
        // A slice without a level list is reported as false; the index is unsigned, so the upper
        // bound is the whole check.
        if (slice >= levels.size())
            return false;
        use(levels[slice]);
        return true;
    }
    void pushClip(const sdRect& clip) override { clips.push_back(clip); }
    bool popClip(sdRect& clip) override
    {
        // An unmatched pop returns false and leaves the caller's rectangle as it was.
        if (clips.empty())
            return false;
        clip = clips.back();
        clips.pop_back();
        return true;
    }

    // Fonts 0 and 1 (the 1x and 2x entries of font 0), both the built-in font.
    void addDefaultFontPair()
    {
        for (int k = 0; k < 2; ++k) {
            fonts.push_back(std::make_unique<sdFont>());
            fonts.back()->CreateDefault();
        }
    }
    int addFloat(const char* name, float value)
    {
        const int id = fStore->create(name, 0);
        fStore->setFloat(id, value);
        return id;
    }
    int addData(const char* name, const void* data, size_t size)
    {
        const int id = fStore->create(name, 1);
        fStore->setData(id, data, int(size));
        return id;
    }
    // An id list of new float values.
    int addFloatList(const char* name, const std::vector<float>& values)
    {
        // Ids are stored as 4-byte integers. The values are created before the list, so eight
        // values that take ids 2 to 9 give the list id 10.
        std::vector<int32_t> ids;
        for (size_t k = 0; k < values.size(); ++k)
            ids.push_back(addFloat((std::string(name) + "_" + std::to_string(k)).c_str(), values[k]));
        return addData(name, ids.data(), ids.size() * 4);
    }

    bool retina = false;
    std::map<int, DrawSpec::cBitmapView> bitmaps;
    std::vector<std::unique_ptr<sdFont>> fonts;
    int fontBlend = 5;
    // A std::map keeps references to its elements valid while others are inserted, so a test may
    // hold on to a drawer.
    std::map<int, cZoomableWaveForm> waveformDrawers;
    cDurvexGraphDrawing graph;
    std::vector<std::vector<float>> levels;
    std::vector<sdRect> clips;
    std::vector<int> bitmapLookups;
    std::vector<int> fontLookups;
    // With checkLocks, every look-up tests from another thread that its lock is taken.
    bool checkLocks = false;
    // Stays 0 while checkLocks is off, so it proves something only in a test that sets the flag.
    int lookupsOutsideTheirLock = 0;
    std::recursive_mutex fPointMapMutex;
    // Without hasGrid the window has no point grid to draw.
    bool hasGrid = false;
    cGridPointsState grid;

private:
    // Has to ask from a second thread: the mutex is recursive, so try_lock on the owning thread
    // would succeed. A lock the probe does get is released on that same thread, and join makes the
    // result ready to read.
    static bool heldElsewhere(std::recursive_mutex& mutex)
    {
        bool taken = false;
        std::thread([&] {
            taken = !mutex.try_lock();
            if (!taken)
                mutex.unlock();
        }).join();
        return taken;
    }

    std::shared_ptr<Model::iStore> fStore = ModelStore_createInstance(4096);
    std::recursive_mutex fBitmapMutex;
    std::recursive_mutex fFontMutex;
};

// A float list: records appended one after the other, then the zero padding the draw pass adds.
class cList
{
public:
    cList& add(std::initializer_list<float> record)
    {
        floats.insert(floats.end(), record);
        return *this;
    }
    int count() const { return int(floats.size()); }
    // The floats with the padding, for the interpreter.
    const float* data()
    {
        // Rebuilt on each call, which makes an earlier pointer invalid. floats itself stays
        // unpadded, so count() is right and more records can be added.
        padded = floats;
        padded.resize(floats.size() + DrawSpec::kPadding, 0.0f);
        return padded.data();
    }

    std::vector<float> floats;
    std::vector<std::string> strings;

private:
    std::vector<float> padded;
};

// w and h are physical pixels: 64 x 64 with scale 2 covers 32 x 32 units of record coordinates.
inline void makeTarget(sdBitmap& target, int w, int h, uint32_t fill = 0xFF000000u, float scale = 1.0f)
{
    target.Create(w, h, 1);
    target.SetDPIScaling(scale);
    std::fill_n(target._access_bits(), size_t(w) * size_t(h), fill);
}

// Returns -1 for different sizes, so a check against 0 fails for those too. The alpha byte is
// compared as well.
inline int differingPixels(const sdBitmap& a, const sdBitmap& b)
{
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
        return -1;
    int n = 0;
    for (int k = 0; k < a.GetWidth() * a.GetHeight(); ++k)
        n += a._access_bits()[k] != b._access_bits()[k];
    return n;
}

inline int pixelsNot(const sdBitmap& a, uint32_t value)
{
    int n = 0;
    for (int k = 0; k < a.GetWidth() * a.GetHeight(); ++k)
        n += a._access_bits()[k] != value;
    return n;
}

// The colour of a pixel without its alpha byte, which the normal blend does not keep.
inline uint32_t pixel(const sdBitmap& a, int x, int y)
{
    return a._access_bits()[size_t(y) * size_t(a.GetWidth()) + size_t(x)] & 0xFFFFFFu;
}

inline void draw(cFakeResources& resources, sdBitmap& target, cList& list)
{
    // count() and data() may be evaluated in either order, since data() leaves floats alone.
    DrawSpec::drawFromFloatSpec(resources, target, list.count(), list.data(), list.strings);
}

// The text of the runtime_error the list throws, or "" when it throws nothing.
inline std::string errorOf(cFakeResources& resources, sdBitmap& target, cList& list)
{
    // Other exception types pass through to the test. What was drawn before the throw stays in the
    // target.
    try {
        draw(resources, target, list);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace DrawSpecTest
