#pragma once
// The window's images, fonts and bitmap buffers, and the table of bitmap specs already resolved. Owned by the
// window (cLuaGGUIWindow) for its life; lends them to the drawing interpreter as its resources. Every list is
// reached through an accessor that takes the list's own lock and holds it while the caller's function runs, so no
// caller takes one of these locks or sees a list.

#include "dravel/DravelGUI/DrawSpec.h"
#include "dravel/DravelGUI/cUseCachedResourceInScope.h"
#include "dravel/DravelGUIUtils/cDravelGUIBitmap.h"
#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"
#include "dravel/DravelSoundAnalysis/PointGridState.h"
#include "dravel/WaveformDrawing/cWaveformData.h"
#include "dravel/WaveformDrawing/cZoomableWaveForm.h"
#include "dravel/lua/iDravelGlobals.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class cDravelGUIFont;
class cSampleDatabase;
class iSharedUserResource;

// The window's saved waveform data by key (message thread only, like the procs that fill it).
using tSavedWaveformData = std::unordered_map<int, WaveformDrawing::cWaveformData>;
// The window's zoomable waveforms by model value id. Filled and rescaled by procs on the message thread, drawn by
// the records there or on the background drawer's thread while the message thread waits for the drawing cycle.
using tWaveformDrawers = std::unordered_map<int, cZoomableWaveForm>;

class cWindowImages final : public DrawSpec::iDrawSpecResources
{
public:
    // Ids from here name bitmap buffers (the holder stays empty), lower ids image pairs.
    static constexpr int kBitmapBufferIdBase = 1000000;

    // The store the data records read, the clip stack the clip records use, the saved waveform data, the
    // zoomable waveforms and the delay-reverb graph; all outlive the images.
    cWindowImages(Model::iStore* store, DrawSpec::cClipStack& clips, const tSavedWaveformData* saved = nullptr,
                  tWaveformDrawers* drawers = nullptr, cDurvexGraphDrawing* graph = nullptr);
    ~cWindowImages() override;
    cWindowImages(const cWindowImages&) = delete;
    cWindowImages& operator=(const cWindowImages&) = delete;

    // Whether the window draws at double resolution: picks the 2x entry of every pair and doubles new buffers.
    // Set while the window is constructed (and by tests), read by every thread afterwards.
    void setRetina(bool retina) { fRetina = retina; }
    bool retina() const { return fRetina; }

    // A script's image or font name resolved to an existing file of the domain by its base name (the double-
    // resolution variant is base + "_2x"). Results, misses included, are kept for the life of the process.
    // Message thread only: the cache has no lock.
    static bool getImageResourcePath(const char* domain, const char* path, bool flat, std::string& out,
                                     bool doubleResolution);

    // Fonts. The id of the pair a font file names (appended when new), -1 when no such file exists.
    int loadFont(const std::string& domain, const std::string& path, bool flat);
    // Appends a pair whose both entries are resource.
    void addFontPair(const std::shared_ptr<iSharedUserResource>& resource);
    // Width and height of text in font fontId (-1 is font 0); throws when the font is missing or not loadable.
    std::pair<int, int> textExtent(const std::string& text, int fontId, int spacing, bool wrap, int wrapWidth);
    // Calls use with the font of list entry (no retina mapping) under the font lock; false when it holds none.
    bool withFontEntry(int entry, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use);

    // Images. The id of the pair a spec names, registered when new; -1 when no variant of its image exists.
    int loadBitmap(const std::string& domain, const std::string& spec, bool flat);
    // Calls use with the image or buffer id names under the bitmap lock; false when it names nothing. An odd
    // image id throws.
    bool withDravelBitmap(int id, DrawSpec::cCallRef<void(cDravelGUIBitmap&)> use);
    // The bitmap id names, taken under the bitmap lock and handed out after it: for the message thread only, where
    // nothing else changes the lists. Null when the id names nothing; an odd image id throws.
    cDravelGUIBitmap* GetDravelBitmapFromId(int id, cUseCachedResourceInScope<cDravelGUIBitmap>& holder);
    // The image id of "MainBackground" (-1: none found). Message thread only.
    int mainBackground() const { return fMainBackground; }
    void setMainBackground(int id) { fMainBackground = id; }

    // Bitmap buffers, the procs' semantics: id -1 appends a buffer, an existing slot is (re)made; nothing for an
    // id that names no slot (traced).
    std::optional<int> createBuffer(int width, int height, int frames, int id);
    void deleteBuffer(int id);
    // Calls draw with the buffer id names under the bitmap lock; traces and skips a bad or deleted id.
    void drawToBuffer(int id, DrawSpec::cCallRef<void(cDravelGUIBitmap&)> draw);
    // Whether the buffer slot id names holds a buffer; nothing for an id outside the slots (traced).
    std::optional<bool> isBufferValid(int id);

    // DrawSpec::iDrawSpecResources.
    bool hasRetina() override { return fRetina; }
    Model::iStore* store() override { return fStore; }
    bool withBitmap(int id, DrawSpec::cCallRef<void(const DrawSpec::cBitmapView&)> use) override;
    DrawSpec::eFontLookup withFont(int fontId, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use) override;
    void withPointMap(DrawSpec::cCallRef<void()> use) override;
    bool withGridPoints(DrawSpec::cCallRef<void(cGridPointsState&)> use) override;
    // The window's sample map, for any thread (it locks itself).
    cSampleDatabase& sampleDatabase() { return *fSampleDatabase; }
    bool withWaveformDrawer(int key, DrawSpec::cCallRef<void(cZoomableWaveForm&)> use) override;
    bool withDurvexGraph(DrawSpec::cCallRef<void(cDurvexGraphDrawing&)> use) override;
    bool withSavedWaveformData(int key, DrawSpec::cCallRef<void(const WaveformDrawing::cWaveformData&)> use) override;
    // Held by the message thread while it changes the saved waveform data or a zoomable drawer, which a drawing
    // thread may be reading.
    std::unique_lock<std::recursive_mutex> lockWaveforms() { return std::unique_lock(fWaveformMutex); }
    bool withSliceLevels(size_t slice, DrawSpec::cCallRef<void(const std::vector<float>&)> use) override;
    // Replaces the level lists of the slices (one per slice record) under the lock the drawing reads them with.
    void setSliceLevels(std::vector<std::vector<float>> levels);
    void pushClip(const sdRect& clip) override { fClips.push(clip); }
    bool popClip(sdRect& clip) override { return fClips.pop(clip); }

private:
    // Under fBitmapMutex.
    cDravelGUIBitmap* bitmapFromId(int id, cUseCachedResourceInScope<cDravelGUIBitmap>& holder);
    // Under fFontMutex, with an entry the list holds.
    bool fontView(int entry, DrawSpec::cFontView& out, cUseCachedResourceInScope<cDravelGUIFont>& holder);

    Model::iStore* const fStore;
    DrawSpec::cClipStack& fClips;
    const tSavedWaveformData* const fSaved;
    tWaveformDrawers* const fDrawers;
    cDurvexGraphDrawing* const fGraph;
    bool fRetina = false;
    int fMainBackground = -1;

    // Image and font entries come in pairs (normal, double resolution) and are only appended; a deleted buffer
    // leaves its slot empty.
    std::recursive_mutex fBitmapMutex; // fBitmaps, fBitmapBuffers, fIdsBySpec, fIdsGlobals, fSpecKey
    std::vector<std::shared_ptr<iSharedUserResource>> fBitmaps;
    std::vector<std::shared_ptr<cDravelGUIBitmap>> fBitmapBuffers;
    // The ids loadBitmap gave, by domain, flat flag and spec, so that a repeated load skips resolving the spec.
    // Valid only with the globals whose cache gave the pairs' entries.
    std::unordered_map<std::string, int> fIdsBySpec;
    std::weak_ptr<iDravelGlobals> fIdsGlobals;
    // The look-up key of loadBitmap, reused so that a repeated load allocates nothing; a member rather than a
    // thread-local, since the window's destructor may load after its thread's own objects are gone.
    std::string fSpecKey;

    std::recursive_mutex fFontMutex; // fFonts
    std::vector<std::shared_ptr<iSharedUserResource>> fFonts;

    // The sample map has its own reader-writer lock; its point grid is guarded by fPointMapMutex. Whoever holds
    // both takes the point-map lock first.
    const std::unique_ptr<cSampleDatabase> fSampleDatabase;
    std::recursive_mutex fPointMapMutex; // fGridPointsState
    cGridPointsState fGridPointsState;
    // The saved waveform data, the zoomable drawers and the graph: all drawn from records on either thread.
    std::recursive_mutex fWaveformMutex;
    std::mutex fSliceLevelsMutex; // fSliceLevels
    std::vector<std::vector<float>> fSliceLevels;
};
