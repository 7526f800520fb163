// The window's images, fonts and bitmap buffers: name resolution, the pair lists and the interpreter's look-ups.

#include "dravel/DravelGUI/cWindowImages.h"

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/common/LogUtils.h"
#include "raster/Font.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace {

// Either flag opens the gate, so verbose tracing alone also lets the warnings below through.
bool infoTracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Checks the gate itself, so callers need no test of their own. The text goes through "%s", so a
// percent sign in it is not read as a format.
void traceWarning(const char* text)
{
    if (infoTracing())
        QIM::trace(QIM::INFO, "%s", text);
}

// The slot k of a buffer id when it is within the list, else -1.
int bufferSlot(int id, size_t count)
{
    // Widened before the subtraction, since a very negative int id minus the base would overflow
    // int. With three buffers, 1000002 gives slot 2, while 999999 and 1000003 both give -1.
    const long long k = static_cast<long long>(id) - cWindowImages::kBitmapBufferIdBase;
    return k >= 0 && k < static_cast<long long>(count) ? static_cast<int>(k) : -1;
}

// The id of the pair (normal, doubled) in list, appended when the list holds no such pair; -1 without a normal.
int registerPair(std::vector<std::shared_ptr<iSharedUserResource>>& list,
                 const std::shared_ptr<iSharedUserResource>& normal,
                 const std::shared_ptr<iSharedUserResource>& doubled)
{
    // Only the normal entry is required: a pair whose doubled entry is null is still registered.
    if (!normal)
        return -1;
    // Steps over whole pairs and compares the pointers, not the pictures, so a pair is found again
    // only when the same resource objects are handed in.
    for (size_t n = 0; n + 1 < list.size(); n += 2) {
        if (list[n] == normal && list[n + 1] == doubled)
            return static_cast<int>(n);
    }
    list.push_back(normal);
    list.push_back(doubled);
    // The id is the index of the pair's normal entry and is therefore even: the third pair,
    // appended to a list of four entries, gets id 4. This holds only while entries are added two
    // at a time.
    return static_cast<int>(list.size() - 2);
}

// The id of the pair a bitmap spec names in list, registered when new; -1 when no variant of its image exists.
// quiet turns false when the spec or the image's name traced a complaint.
int resolveBitmapSpec(std::vector<std::shared_ptr<iSharedUserResource>>& list, iDravelGlobals& globals,
                      const std::string& domain, const std::string& spec, bool flat, bool& quiet)
{
    std::string path, normalSuffix, doubleSuffix, halfSuffix;
    bool resized = false;
    // Only this parse feeds quiet and resized. The parses after it read the same spec again for
    // another suffix.
    quiet = parseBitmapCommandSpec(spec, path, normalSuffix, false, &resized, false);
    parseBitmapCommandSpec(spec, path, doubleSuffix, true, nullptr, false);
    std::shared_ptr<iSharedUserResource> normal, doubled;
    std::string normalPath, doubledPath;
    // Looked up before the normal file because both branches below depend on whether a
    // double-resolution file exists.
    const bool hasDoubled = cWindowImages::getImageResourcePath(domain.c_str(), path.c_str(), flat, doubledPath, true);
    if (cWindowImages::getImageResourcePath(domain.c_str(), path.c_str(), flat, normalPath, false)) {
        const std::string key = globals.makeUserResourceKey(0, domain.c_str(), normalPath.c_str(), flat, "");
        normal = globals.getCachedUserResource(key + normalSuffix);
        // The doubled entry comes from the first source that applies: a double-resolution file,
        // the normal file with the double suffix when the spec resizes, or what the normal file's
        // own name allows.
        if (hasDoubled) {
            doubled = globals.getCachedUserResource(
                globals.makeUserResourceKey(0, domain.c_str(), doubledPath.c_str(), flat, "") + doubleSuffix);
        } else if (resized) {
            doubled = globals.getCachedUserResource(key + doubleSuffix);
        } else {
            int frameCount = 1, extraPixels = 0;
            bool tileResize = false, is2x = false;
            SD_BLEND blend = SD_BLEND_AUTO;
            quiet &= parseBitmapFilenameForInfo(normalPath.c_str(), frameCount, tileResize, is2x, extraPixels, blend);
            // A tile-resized image gets a doubled entry under a calculation key derived from the
            // normal one. Otherwise both entries share one resource, so the retina look-up still
            // finds an image.
            doubled = tileResize
                          ? globals.getCachedUserResource(globals.makeUserCalculationKey(4, "", key) + normalSuffix)
                          : normal;
        }
    } else if (hasDoubled) {
        // Only the double-resolution file exists, so both entries are made from it: the normal one
        // with the half suffix, the doubled one with the double suffix.
        parseBitmapCommandSpec(spec, path, halfSuffix, false, nullptr, true);
        const std::string key = globals.makeUserResourceKey(0, domain.c_str(), doubledPath.c_str(), flat, "");
        normal = globals.getCachedUserResource(key + halfSuffix);
        doubled = globals.getCachedUserResource(key + doubleSuffix);
    }
    // With neither file found, normal is still null here and the result is -1.
    return registerPair(list, normal, doubled);
}

// The process's resolved names; found and missing names alike stay for the life of the process.
std::unordered_map<std::string, std::string>& resourcePathCache()
{
    // Built on the first call and shared by every window, as nothing in it belongs to one
    // instance.
    static std::unordered_map<std::string, std::string> cache;
    return cache;
}

} // namespace

// saved, drawers and graph may be null; the accessors that use them then return false without
// calling the caller's function.
cWindowImages::cWindowImages(Model::iStore* store, DrawSpec::cClipStack& clips, const tSavedWaveformData* saved,
                             tWaveformDrawers* drawers, cDurvexGraphDrawing* graph)
    : fStore(store), fClips(clips), fSaved(saved), fDrawers(drawers), fGraph(graph),
      fSampleDatabase(std::make_unique<cSampleDatabase>())
{}

// Defined here, where cSampleDatabase is a complete type. The header only declares it, and the
// unique_ptr could not delete it there.
cWindowImages::~cWindowImages() = default;

bool cWindowImages::getImageResourcePath(const char* domain, const char* path, bool flat, std::string& out,
                                         bool doubleResolution)
{
    // The two flags lead the key, so the four variants of a name stay apart: flat and double
    // resolution with domain "kit" and path "knob.png" gives "FRkit:knob.png". The path is taken
    // as written, so "knob" has an entry of its own.
    const std::string key =
        std::string(flat ? "F" : "_") + (doubleResolution ? "R" : "_") + domain + ":" + std::string(path);
    auto& cache = resourcePathCache();
    const auto hit = cache.find(key);
    // An empty stored name marks a remembered miss, so a hit can still return false.
    if (hit != cache.end()) {
        out = hit->second;
        return !out.empty();
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getImageResourcePath: %s", key.c_str());
    std::string base = path;
    // Drops an extension of exactly three letters: "knob.png" becomes "knob", while "knob.jpeg"
    // stays whole. The size test keeps the index in range and leaves a bare ".png" alone.
    if (base.size() > 4 && base[base.size() - 4] == '.')
        base.resize(base.size() - 4);
    const char* const normal[] = {".png", ".jpg", ".tga"};
    const char* const doubled[] = {"_2x.png", "_2x.jpg", "_2x.tga"};
    const pDravelGlobals globals = getDravelGlobals();
    std::string found;
    // The order is the priority, and the extension the script wrote has no say: "knob.tga"
    // resolves to knob.png when that file exists.
    for (const char* ending : doubleResolution ? doubled : normal) {
        const std::string candidate = base + ending;
        if (globals->resourceExists(domain, candidate.c_str(), flat)) {
            found = candidate;
            break;
        }
    }
    // Stored even when nothing was found, so a file added later under this name is not noticed
    // until the process restarts.
    cache[key] = found;
    out = found;
    return !out.empty();
}

int cWindowImages::loadFont(const std::string& domain, const std::string& path, bool flat)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    std::string normalPath;
    // The normal file is mandatory for a font. Unlike an image, a font with only a
    // double-resolution file is refused.
    if (!getImageResourcePath(domain.c_str(), path.c_str(), flat, normalPath, false))
        return -1;
    const pDravelGlobals globals = getDravelGlobals();
    const auto normal = globals->getUserResource(1, domain.c_str(), normalPath.c_str(), flat, "");
    std::string doubledPath;
    // Without a double-resolution file both entries hold the normal font, which keeps the list in
    // pairs.
    const auto doubled = getImageResourcePath(domain.c_str(), path.c_str(), flat, doubledPath, true)
                             ? globals->getUserResource(1, domain.c_str(), doubledPath.c_str(), flat, "")
                             : normal;
    return registerPair(fFonts, normal, doubled);
}

// Pushes the resource twice to keep ids even and does not look for an equal pair, so adding the
// same resource again makes a new id.
void cWindowImages::addFontPair(const std::shared_ptr<iSharedUserResource>& resource)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    fFonts.push_back(resource);
    fFonts.push_back(resource);
}

std::pair<int, int> cWindowImages::textExtent(const std::string& text, int fontId, int spacing, bool wrap,
                                              int wrapWidth)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    // Done before the retina mapping, which expects the id of a pair.
    if (fontId == -1)
        fontId = 0;
    const int slot = getPotentialRetinaResourceId(fontId, fRetina);
    // The range test applies to the mapped slot, the index really used, while the message names
    // the id the caller passed.
    if (slot < 0 || static_cast<size_t>(slot) >= fFonts.size())
        QIM_THROW(std::runtime_error("getTextExtent: no font with id " + std::to_string(fontId)));
    // Declared outside the look-up because it must keep the font in use until the layout has been
    // measured.
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    const cDravelGUIFont* font = holder.use(fFonts[static_cast<size_t>(slot)]);
    if (!font)
        QIM_THROW(std::runtime_error("getTextExtent: font " + std::to_string(fontId) + " could not be loaded"));
    sdFontText layout;
    layout.Create(text.c_str(), font->fFont, wrapWidth, -1, wrap ? SFONT_WRAP : 0, spacing);
    // The extent is copied out before Free releases the layout.
    const std::pair<int, int> extent{layout.GetWidth(), layout.GetHeight()};
    layout.Free();
    return extent;
}

bool cWindowImages::fontView(int entry, DrawSpec::cFontView& out, cUseCachedResourceInScope<cDravelGUIFont>& holder)
{
    // Checked in debug builds only; both callers test the range first, under the font lock they
    // already hold.
    assert(entry >= 0 && static_cast<size_t>(entry) < fFonts.size() && "font entry the images do not hold");
    const cDravelGUIFont* font = holder.use(fFonts[static_cast<size_t>(entry)]);
    if (!font)
        return false;
    out.font = &font->fFont;
    out.blend = font->fBlend;
    // The view carries the holder's shared handle beside the raw font pointer, so that the pointer
    // does not stand alone.
    out.keepAlive = holder.shared();
    return true;
}

bool cWindowImages::withFontEntry(int entry, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use)
{
    // The lock is recursive, so use may call back into the font methods on the same thread.
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    if (entry < 0 || static_cast<size_t>(entry) >= fFonts.size())
        return false;
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    DrawSpec::cFontView view;
    if (!fontView(entry, view, holder))
        return false;
    use(view);
    return true;
}

// Differs from withFontEntry in mapping the id for retina and in telling its failures apart: the
// result of fontEntry is passed on as it is, and a font that cannot be loaded gives kNoFont.
DrawSpec::eFontLookup cWindowImages::withFont(int fontId, DrawSpec::cCallRef<void(const DrawSpec::cFontView&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    int entry = 0;
    const DrawSpec::eFontLookup found = DrawSpec::fontEntry(fontId, fRetina, static_cast<int>(fFonts.size()), entry);
    if (found != DrawSpec::eFontLookup::kFound)
        return found;
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    DrawSpec::cFontView view;
    if (!fontView(entry, view, holder))
        return DrawSpec::eFontLookup::kNoFont;
    use(view);
    return found;
}

int cWindowImages::loadBitmap(const std::string& domain, const std::string& spec, bool flat)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const pDravelGlobals globals = getDravelGlobals();
    // Neither side ordering before the other means both share one owner. This works without
    // locking the weak pointer and also when its globals have expired. Only the table is dropped
    // on a change; the pairs stay in fBitmaps, so ids already handed out keep their meaning.
    if (fIdsGlobals.owner_before(globals) || globals.owner_before(fIdsGlobals)) {
        fIdsBySpec.clear();
        fIdsGlobals = globals;
    }
    // Length-prefixed so that no two (domain, spec) pairs share a key.
    std::string& key = fSpecKey;
    const size_t domainLength = domain.size();
    // Without the length, flat domain "a" with spec "Fb" and flat domain "aF" with spec "b" would
    // both give "aFFb".
    key.assign(reinterpret_cast<const char*>(&domainLength), sizeof domainLength);
    key.append(domain).push_back(flat ? 'F' : '_');
    key.append(spec);
    if (const auto known = fIdsBySpec.find(key); known != fIdsBySpec.end())
        return known->second;
    bool quiet = true;
    // A result of -1 is not stored below, so a spec that failed is resolved again on its next
    // load.
    const int id = resolveBitmapSpec(fBitmaps, *globals, domain, spec, flat, quiet);
    // A spec that traced a complaint keeps tracing it on every load.
    if (quiet && id != -1)
        fIdsBySpec.emplace(key, id);
    return id;
}

cDravelGUIBitmap* cWindowImages::bitmapFromId(int id, cUseCachedResourceInScope<cDravelGUIBitmap>& holder)
{
    // Buffer ids bypass the retina mapping, because a buffer has one slot and is itself made at
    // the window's scale.
    if (id >= kBitmapBufferIdBase) {
        const int k = bufferSlot(id, fBitmapBuffers.size());
        if (k < 0) {
            traceWarning("eDrawingOpcode_drawBitmapTint, warning: Invalid Bitmap Buffer ID");
            return nullptr;
        }
        if (!fBitmapBuffers[k]) {
            traceWarning("eDrawingOpcode_drawBitmapTint, warning: tried to draw deleted bitmapbuffer");
            return nullptr;
        }
        // The holder is left empty here: the pointer stays good only while the slot keeps its
        // buffer, so deleteBuffer ends it.
        return fBitmapBuffers[k].get();
    }
    const int slot = getPotentialRetinaResourceId(id, fRetina);
    if (slot < 0 || static_cast<size_t>(slot) >= fBitmaps.size())
        return nullptr;
    return holder.use(fBitmaps[slot]);
}

// The lock ends with the return. The caller must keep holder alive while using an image, and must
// not delete a buffer it still uses.
cDravelGUIBitmap* cWindowImages::GetDravelBitmapFromId(int id, cUseCachedResourceInScope<cDravelGUIBitmap>& holder)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    return bitmapFromId(id, holder);
}

bool cWindowImages::withDravelBitmap(int id, DrawSpec::cCallRef<void(cDravelGUIBitmap&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    // Outlives the call of use, so a cached image stays held while the caller works on it.
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    cDravelGUIBitmap* bitmap = bitmapFromId(id, holder);
    if (!bitmap)
        return false;
    use(*bitmap);
    return true;
}

bool cWindowImages::withBitmap(int id, DrawSpec::cCallRef<void(const DrawSpec::cBitmapView&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* bitmap = bitmapFromId(id, holder);
    if (!bitmap)
        return false;
    DrawSpec::cBitmapView view;
    // Points into the bitmap rather than copying it, so the view must not be kept after use
    // returns.
    view.bitmap = &bitmap->fBitmap;
    view.frameCount = bitmap->fFrameCount;
    view.tileResize = bitmap->fTileResize;
    view.border = bitmap->fExtraPixels;
    view.blend = bitmap->fBlend;
    use(view);
    return true;
}

std::optional<int> cWindowImages::createBuffer(int width, int height, int frames, int id)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    std::shared_ptr<cDravelGUIBitmap>* slot = nullptr;
    if (id == -1) {
        fBitmapBuffers.push_back(std::make_shared<cDravelGUIBitmap>());
        // Taken after the push_back, which may move the whole vector.
        slot = &fBitmapBuffers.back();
        id = kBitmapBufferIdBase + static_cast<int>(fBitmapBuffers.size() - 1);
    } else if (id >= kBitmapBufferIdBase && bufferSlot(id, fBitmapBuffers.size()) >= 0) {
        slot = &fBitmapBuffers[bufferSlot(id, fBitmapBuffers.size())];
        // A deleted slot is filled again under its old id. A live one keeps its object, and only
        // the contents change.
        if (!*slot)
            *slot = std::make_shared<cDravelGUIBitmap>();
    } else {
        traceWarning("procCreateBitmapBuffer, warning Invalid ID");
        return std::nullopt;
    }
    cDravelGUIBitmap& buffer = **slot;
    buffer.fFrameCount = frames;
    const int64_t scale = fRetina ? 2 : 1;
    // A size no bitmap can have becomes one that Create refuses, leaving the buffer empty.
    const auto size = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    // Frames are stacked in height: 100 by 40 with 3 frames on retina gives 200 by 240. The height
    // is clamped before it is multiplied by the frames, which keeps that product within 64 bits.
    const int physicalWidth = size(width * scale), physicalHeight = size(size(height * scale) * int64_t(frames));
    // At an unchanged physical size the bitmap is not created again, so its earlier pixels remain.
    if (buffer.fBitmap.GetWidth() != physicalWidth || buffer.fBitmap.GetHeight() != physicalHeight)
        buffer.fBitmap.Create(physicalWidth, physicalHeight, 1, nullptr, 0, -1);
    if (fRetina)
        buffer.fBitmap.SetDPIScaling(2.0f);
    return id;
}

// Empties the slot instead of erasing it, so other ids do not shift: after 1000000 is deleted,
// 1000001 still names the same buffer.
void cWindowImages::deleteBuffer(int id)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int k = bufferSlot(id, fBitmapBuffers.size());
    if (k < 0)
        traceWarning("DeleteBitmapBuffer, warning Invalid ID");
    else if (!fBitmapBuffers[k])
        traceWarning("DeleteBitmapBuffer, warning tried to delete bitmapbuffer twice");
    else
        fBitmapBuffers[k].reset();
}

// The bitmap lock is held for the whole of draw, so another thread's bitmap look-ups wait until it
// ends. The lock is recursive, so draw itself may look up images.
void cWindowImages::drawToBuffer(int id, DrawSpec::cCallRef<void(cDravelGUIBitmap&)> draw)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int k = bufferSlot(id, fBitmapBuffers.size());
    if (k < 0) {
        traceWarning("DrawToBitmapBuffer, warning Invalid ID");
        return;
    }
    if (!fBitmapBuffers[k]) {
        traceWarning("DrawToBitmapBuffer, warning tried to access deleted bitmapbuffer");
        return;
    }
    draw(*fBitmapBuffers[k]);
}

std::optional<bool> cWindowImages::isBufferValid(int id)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int k = bufferSlot(id, fBitmapBuffers.size());
    if (k < 0) {
        traceWarning("IsBitmapBufferValid, warning Invalid ID");
        return std::nullopt;
    }
    // False means a slot whose buffer was deleted, as distinct from the empty result for an id
    // that never had a slot.
    return fBitmapBuffers[k] != nullptr;
}

// Hands over no data: it only keeps the point-map lock while use runs. The lock is recursive, so
// use may call withGridPoints.
void cWindowImages::withPointMap(DrawSpec::cCallRef<void()> use)
{
    std::lock_guard<std::recursive_mutex> lock(fPointMapMutex);
    use();
}

// The state is a member and so is there on each call, which is why this cannot return false.
bool cWindowImages::withGridPoints(DrawSpec::cCallRef<void(cGridPointsState&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fPointMapMutex);
    use(fGridPointsState);
    return true;
}

bool cWindowImages::withWaveformDrawer(int key, DrawSpec::cCallRef<void(cZoomableWaveForm&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fWaveformMutex);
    if (fDrawers == nullptr)
        return false;
    // Uses find rather than the index operator, which would add an empty drawer for an unknown
    // key.
    const auto found = fDrawers->find(key);
    if (found == fDrawers->end())
        return false;
    use(found->second);
    return true;
}

// Shares the waveform lock with the drawers and the saved data, so a thread holding lockWaveforms
// also holds off drawing of the graph.
bool cWindowImages::withDurvexGraph(DrawSpec::cCallRef<void(cDurvexGraphDrawing&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fWaveformMutex);
    if (fGraph == nullptr)
        return false;
    use(*fGraph);
    return true;
}

// This lock is not recursive: use must not call withSliceLevels or setSliceLevels, or the thread
// would block on itself.
bool cWindowImages::withSliceLevels(size_t slice, DrawSpec::cCallRef<void(const std::vector<float>&)> use)
{
    std::lock_guard<std::mutex> lock(fSliceLevelsMutex);
    if (slice >= fSliceLevels.size())
        return false;
    use(fSliceLevels[slice]);
    return true;
}

void cWindowImages::setSliceLevels(std::vector<std::vector<float>> levels)
{
    std::lock_guard<std::mutex> lock(fSliceLevelsMutex);
    // Swapping keeps the locked time short: the old lists move into the parameter, which is
    // destroyed after the lock is released.
    fSliceLevels.swap(levels);
}

// Returns false both when the window gave no saved data and when the key is unknown. The data is
// lent as const under the waveform lock, so the reference must not outlive use.
bool cWindowImages::withSavedWaveformData(int key, DrawSpec::cCallRef<void(const WaveformDrawing::cWaveformData&)> use)
{
    std::lock_guard<std::recursive_mutex> lock(fWaveformMutex);
    if (fSaved == nullptr)
        return false;
    const auto found = fSaved->find(key);
    if (found == fSaved->end())
        return false;
    use(found->second);
    return true;
}
