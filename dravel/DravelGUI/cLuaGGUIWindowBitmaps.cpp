// Images, fonts and bitmap buffers: the window's resource lists, name resolution and the procs scripts use them
// through.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "platform/PlugWrap/JUCE/cDravelGUIFont.h"
#include "platform/common/LogUtils.h"
#include "raster/Font.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace {

bool infoTracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

void traceWarning(const char* text)
{
    if (infoTracing())
        QIM::trace(QIM::INFO, "%s", text);
}

// The slot k of a buffer id when it is within the list, else -1.
int bufferSlot(int id, size_t count)
{
    const long long k = static_cast<long long>(id) - cLuaGGUIWindow::kBitmapBufferIdBase;
    return k >= 0 && k < static_cast<long long>(count) ? static_cast<int>(k) : -1;
}

// The id of the pair (normal, doubled) in list, appended when the list holds no such pair; -1 without a normal.
int registerPair(std::vector<std::shared_ptr<iSharedUserResource>>& list,
                 const std::shared_ptr<iSharedUserResource>& normal,
                 const std::shared_ptr<iSharedUserResource>& doubled)
{
    if (!normal)
        return -1;
    for (size_t n = 0; n + 1 < list.size(); n += 2) {
        if (list[n] == normal && list[n + 1] == doubled)
            return static_cast<int>(n);
    }
    list.push_back(normal);
    list.push_back(doubled);
    return static_cast<int>(list.size() - 2);
}

// The id of the pair a bitmap spec names in list, registered when new; -1 when no variant of its image exists.
// quiet turns false when the spec or the image's name traced a complaint.
int resolveBitmapSpec(std::vector<std::shared_ptr<iSharedUserResource>>& list, iDravelGlobals& globals,
                      const std::string& domain, const std::string& spec, bool flat, bool& quiet)
{
    std::string path, normalSuffix, doubleSuffix, halfSuffix;
    bool resized = false;
    quiet = parseBitmapCommandSpec(spec, path, normalSuffix, false, &resized, false);
    parseBitmapCommandSpec(spec, path, doubleSuffix, true, nullptr, false);
    std::shared_ptr<iSharedUserResource> normal, doubled;
    std::string normalPath, doubledPath;
    const bool hasDoubled = cLuaGGUIWindow::getImageResourcePath(domain.c_str(), path.c_str(), flat, doubledPath, true);
    if (cLuaGGUIWindow::getImageResourcePath(domain.c_str(), path.c_str(), flat, normalPath, false)) {
        const std::string key = globals.makeUserResourceKey(0, domain.c_str(), normalPath.c_str(), flat, "");
        normal = globals.getCachedUserResource(key + normalSuffix);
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
            doubled = tileResize
                          ? globals.getCachedUserResource(globals.makeUserCalculationKey(4, "", key) + normalSuffix)
                          : normal;
        }
    } else if (hasDoubled) {
        parseBitmapCommandSpec(spec, path, halfSuffix, false, nullptr, true);
        const std::string key = globals.makeUserResourceKey(0, domain.c_str(), doubledPath.c_str(), flat, "");
        normal = globals.getCachedUserResource(key + halfSuffix);
        doubled = globals.getCachedUserResource(key + doubleSuffix);
    }
    return registerPair(list, normal, doubled);
}

// The process's resolved names; found and missing names alike stay for the life of the process.
std::unordered_map<std::string, std::string>& resourcePathCache()
{
    static std::unordered_map<std::string, std::string> cache;
    return cache;
}

} // namespace

bool cLuaGGUIWindow::getImageResourcePath(const char* domain, const char* path, bool flat, std::string& out,
                                          bool doubleResolution)
{
    const std::string key =
        std::string(flat ? "F" : "_") + (doubleResolution ? "R" : "_") + domain + ":" + std::string(path);
    auto& cache = resourcePathCache();
    const auto hit = cache.find(key);
    if (hit != cache.end()) {
        out = hit->second;
        return !out.empty();
    }
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "getImageResourcePath: %s", key.c_str());
    std::string base = path;
    if (base.size() > 4 && base[base.size() - 4] == '.')
        base.resize(base.size() - 4);
    const char* const normal[] = {".png", ".jpg", ".tga"};
    const char* const doubled[] = {"_2x.png", "_2x.jpg", "_2x.tga"};
    const pDravelGlobals globals = getDravelGlobals();
    std::string found;
    for (const char* ending : doubleResolution ? doubled : normal) {
        const std::string candidate = base + ending;
        if (globals->resourceExists(domain, candidate.c_str(), flat)) {
            found = candidate;
            break;
        }
    }
    cache[key] = found;
    out = found;
    return !out.empty();
}

cDravelGUIBitmap* cLuaGGUIWindow::GetDravelBitmapFromId(int id, cUseCachedResourceInScope<cDravelGUIBitmap>& holder)
{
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
        return fBitmapBuffers[k].get();
    }
    const int slot = getPotentialRetinaResourceId(id, fHasRetina);
    if (slot < 0 || static_cast<size_t>(slot) >= fBitmaps.size())
        return nullptr;
    return holder.use(fBitmaps[slot]);
}

void cLuaGGUIWindow::procLoadFont(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    const std::string domain = procArgument(args, 1).asString();
    const std::string path = procArgument(args, 2).asString();
    const bool flat = procArgument(args, 3).asBoolean();
    std::string normalPath;
    if (!getImageResourcePath(domain.c_str(), path.c_str(), flat, normalPath, false)) {
        results.push_back(-1);
        return;
    }
    const pDravelGlobals globals = getDravelGlobals();
    const auto normal = globals->getUserResource(1, domain.c_str(), normalPath.c_str(), flat, "");
    std::string doubledPath;
    const auto doubled = getImageResourcePath(domain.c_str(), path.c_str(), flat, doubledPath, true)
                             ? globals->getUserResource(1, domain.c_str(), doubledPath.c_str(), flat, "")
                             : normal;
    results.push_back(registerPair(fFonts, normal, doubled));
}

void cLuaGGUIWindow::procGetTextExtent(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    const std::string text = procArgument(args, 1).asString();
    int fontId = hasProcArgument(args, 2) ? static_cast<int>(procArgument(args, 2).asInteger()) : 0;
    if (fontId == -1)
        fontId = 0;
    const int spacing = hasProcArgument(args, 3) ? static_cast<int>(procArgument(args, 3).asInteger()) : 0;
    const bool wrap = hasProcArgument(args, 4);
    const int wrapWidth = wrap ? static_cast<int>(procArgument(args, 4).asInteger()) : -1;
    const int slot = getPotentialRetinaResourceId(fontId, fHasRetina);
    if (slot < 0 || static_cast<size_t>(slot) >= fFonts.size())
        QIM_THROW(std::runtime_error("getTextExtent: no font with id " + std::to_string(fontId)));
    cUseCachedResourceInScope<cDravelGUIFont> holder;
    const cDravelGUIFont* font = holder.use(fFonts[slot]);
    if (!font)
        QIM_THROW(std::runtime_error("getTextExtent: font " + std::to_string(fontId) + " could not be loaded"));
    sdFontText layout;
    layout.Create(text.c_str(), font->fFont, wrapWidth, -1, wrap ? SFONT_WRAP : 0, spacing);
    results.push_back(layout.GetWidth());
    results.push_back(layout.GetHeight());
    layout.Free();
}

void cLuaGGUIWindow::procLoadBitmap(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& spec = procArgument(args, 2).asString();
    const bool flat = procArgument(args, 3).asBoolean();
    const pDravelGlobals globals = getDravelGlobals();
    if (fBitmapIdsGlobals.owner_before(globals) || globals.owner_before(fBitmapIdsGlobals)) {
        fBitmapIdsBySpec.clear();
        fBitmapIdsGlobals = globals;
    }
    // Length-prefixed so that no two (domain, spec) pairs share a key.
    std::string& key = fBitmapKey;
    const size_t domainLength = domain.size();
    key.assign(reinterpret_cast<const char*>(&domainLength), sizeof domainLength);
    key.append(domain).push_back(flat ? 'F' : '_');
    key.append(spec);
    if (const auto known = fBitmapIdsBySpec.find(key); known != fBitmapIdsBySpec.end()) {
        results.push_back(known->second);
        return;
    }
    bool quiet = true;
    const int id = resolveBitmapSpec(fBitmaps, *globals, domain, spec, flat, quiet);
    // A spec that traced a complaint keeps tracing it on every load.
    if (quiet && id != -1)
        fBitmapIdsBySpec.emplace(key, id);
    results.push_back(id);
}

void cLuaGGUIWindow::procGetBitmapSize(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* bitmap = GetDravelBitmapFromId(static_cast<int>(procArgument(args, 1).asInteger()), holder);
    const int frames = bitmap && bitmap->fFrameCount > 0 ? bitmap->fFrameCount : 1;
    results.push_back(bitmap ? bitmap->fBitmap.GetDPIWidth() : 0);
    results.push_back(bitmap ? bitmap->fBitmap.GetDPIHeight() / frames : 0);
}

void cLuaGGUIWindow::procGetBitmapFrameCount(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    cUseCachedResourceInScope<cDravelGUIBitmap> holder;
    const cDravelGUIBitmap* bitmap = GetDravelBitmapFromId(static_cast<int>(procArgument(args, 1).asInteger()), holder);
    results.push_back(bitmap ? bitmap->fFrameCount : 0);
}

void cLuaGGUIWindow::procCreateBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int width = procIntArgument(args, 1);
    const int height = procIntArgument(args, 2);
    const int frames = hasProcArgument(args, 3) ? procIntArgument(args, 3) : 1;
    int id = hasProcArgument(args, 4) ? static_cast<int>(procArgument(args, 4).asInteger()) : -1;
    std::shared_ptr<cDravelGUIBitmap>* slot = nullptr;
    if (id == -1) {
        fBitmapBuffers.push_back(std::make_shared<cDravelGUIBitmap>());
        slot = &fBitmapBuffers.back();
        id = kBitmapBufferIdBase + static_cast<int>(fBitmapBuffers.size() - 1);
    } else if (id >= kBitmapBufferIdBase && bufferSlot(id, fBitmapBuffers.size()) >= 0) {
        slot = &fBitmapBuffers[bufferSlot(id, fBitmapBuffers.size())];
        if (!*slot)
            *slot = std::make_shared<cDravelGUIBitmap>();
    } else {
        traceWarning("procCreateBitmapBuffer, warning Invalid ID");
        return;
    }
    cDravelGUIBitmap& buffer = **slot;
    buffer.fFrameCount = frames;
    const int64_t scale = fHasRetina ? 2 : 1;
    // A size no bitmap can have becomes one that Create refuses, leaving the buffer empty.
    const auto size = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    const int physicalWidth = size(width * scale), physicalHeight = size(size(height * scale) * int64_t(frames));
    if (buffer.fBitmap.GetWidth() != physicalWidth || buffer.fBitmap.GetHeight() != physicalHeight)
        buffer.fBitmap.Create(physicalWidth, physicalHeight, 1, nullptr, 0, -1);
    if (fHasRetina)
        buffer.fBitmap.SetDPIScaling(2.0f);
    results.push_back(id);
}

void cLuaGGUIWindow::procDeleteBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int k = bufferSlot(static_cast<int>(procArgument(args, 1).asInteger()), fBitmapBuffers.size());
    if (k < 0)
        traceWarning("DeleteBitmapBuffer, warning Invalid ID");
    else if (!fBitmapBuffers[k])
        traceWarning("DeleteBitmapBuffer, warning tried to delete bitmapbuffer twice");
    else
        fBitmapBuffers[k].reset();
}

void cLuaGGUIWindow::procDrawToBitmapBuffer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int id = static_cast<int>(procArgument(args, 1).asInteger());
    const int blend = hasProcArgument(args, 2) ? static_cast<int>(procArgument(args, 2).asInteger()) : 0;
    const int k = bufferSlot(id, fBitmapBuffers.size());
    if (k < 0) {
        traceWarning("DrawToBitmapBuffer, warning Invalid ID");
        return;
    }
    if (!fBitmapBuffers[k]) {
        traceWarning("DrawToBitmapBuffer, warning tried to access deleted bitmapbuffer");
        return;
    }
    cDravelGUIBitmap& buffer = *fBitmapBuffers[k];
    int count = 0;
    std::vector<float> floats;
    std::vector<std::string> strings;
    GetGUIPrimitives(count, floats, strings);
    drawFromFloatSpec(buffer.fBitmap, count, floats.data(), strings);
    buffer.fBlend = static_cast<SD_BLEND>(blend);
}

void cLuaGGUIWindow::procIsBitmapBufferValid(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    std::lock_guard<std::recursive_mutex> lock(fBitmapMutex);
    const int k = bufferSlot(static_cast<int>(procArgument(args, 1).asInteger()), fBitmapBuffers.size());
    if (k < 0) {
        traceWarning("IsBitmapBufferValid, warning Invalid ID");
        return;
    }
    results.push_back(fBitmapBuffers[k] != nullptr);
}

void cLuaGGUIWindow::procGetNearestStatePoint(const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
{
    QIM_THROW(std::runtime_error("getNearestStatePoint is not available in this build"));
}

void cLuaGGUIWindow::procCreateBitmapFromWav(const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
{
    results.push_back(-1);
}

void cLuaGGUIWindow::procScaleWaveFormDrawer(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const float scale = static_cast<float>(procArgument(args, 1).asNumber());
    const std::string name = procArgument(args, 2).asString();
    // Waveform drawers are made by the GUI audio procs; until they exist no model value has one, so the scaled
    // values would change nothing.
    (void)scale;
    (void)fStore->nameToId(name.c_str());
}

void cLuaGGUIWindow::loadDefaultFont()
{
    const int id = ensureString("DefaultFont", "gen_font9");
    std::string name;
    fStore->getString(id, name);
    Diluculum::LuaValueList results;
    procLoadFont({"", "app", name, true}, results);
    if (results.back().asInteger() != -1)
        return;
    procLoadFont({"", "luasystem", name, true}, results);
    if (results.back().asInteger() != -1)
        return;
    const auto builtIn = getDravelGlobals()->getUserResource(1, "luasystem", name.c_str(), false, "");
    std::lock_guard<std::recursive_mutex> lock(fFontMutex);
    fFonts.push_back(builtIn);
    fFonts.push_back(builtIn);
}

void cLuaGGUIWindow::loadMainBackground()
{
    if (static_cast<const std::string&>(fMainBackground).empty())
        fMainBackground = "gen_back.tga";
    objectChanged(-1, 2);
}

void cLuaGGUIWindow::mainBackgroundChanged()
{
    Diluculum::LuaValueList results;
    const std::string name = fMainBackground;
    procLoadBitmap({"", "app", name, true}, results);
    if (results.back().asInteger() == -1)
        procLoadBitmap({"", "luasystem", name, true}, results);
    fMainBackgroundBitmap = static_cast<int>(results.back().asInteger());
}
