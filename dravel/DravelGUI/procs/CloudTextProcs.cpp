/*
 * Keeps small script texts in step between a web folder and local copies in "user". Listing,
 * reading and saving all go through nimbrel, which posts the request, turns the reply into the
 * cached folder's stamps and publishes the list text in the model. A read then compares the local
 * copy's stamp with the listed one and downloads only when they differ. Downloads and saves both
 * end in saveStampedLocal, which takes its stamp from the cache, so nimbrel has to run first.
 */
#include "dravel/DravelGUI/procs/CloudTextProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/CloudListing.h"
#include "dravel/DravelGUI/procs/WebForms.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/DravelHTTP/EndpointSettings.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/model/MetaParams.h"

#include <cstdint>
#include <stdexcept>

#include <strings.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

const char* const kWhat = "cloud text";
// Written in place of a stamp for a name the listing lacks. It must not read as a decimal number,
// so that a later read finds no valid stamp.
const char* const kLocalFile = "local file";

// Read-only listings of one folder go out at most once per this many seconds of idle ticks.
const int64_t kListingIntervalSeconds = 120;

// The name goes into local paths and request paths, so "..", or a name with a slash, throws before
// anything is sent or written. proc only labels the message.
std::string nameArgument(const char* proc, const LuaValueList& args, size_t k)
{
    std::string name = procArgument(args, k).asString();
    if (!isSinglePathComponent(name))
        QIM_THROW(std::runtime_error(std::string(proc) + ": not a single file or folder name: " + name));
    return name;
}

std::string productName(cLuaGGUIWindow& window)
{
    std::string product;
    window.getStore()->getString(Model::nameToIdThrowOnFail(window.getStore(), "StateProductName"), product);
    return product;
}

// The endpoint's base without its trailing "/"; empty when none is configured or it is not https.
std::string endpointBase()
{
    std::string base = cEndpointSettings::read(*getDravelGlobals()).get(kCloudTextSetting);
    // The prefix has 8 characters and is compared without regard to case.
    if (base.size() < 8 || strncasecmp(base.c_str(), "https://", 8) != 0)
        return std::string();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string request(const std::string& path, const std::string& body)
{
    const std::string base = endpointBase();
    // An empty text is the failure signal, so callers cannot tell a missing endpoint from a
    // request without a reply.
    return base.empty() ? std::string() : postForm(base + path, body, kWhat);
}

float idleRate(cLuaGGUIWindow& window)
{
    const int id = window.getStore()->nameToId("DravelIdleRate");
    const float rate = id == -1 ? 0.0f : window.getStore()->getFloat(id);
    // A missing, zero or negative rate counts as 60 ticks a second, which keeps the listing
    // interval above zero.
    return rate > 0.0f ? rate : 60.0f;
}

// One listing request of folder; when not saving, only for a folder in the cache whose last listing is more than
// 120 seconds of idle ticks ago.
void nimbrel(cLuaGGUIWindow& window, const std::string& folder, bool save, const std::string& fileName,
             const std::string& data)
{
    cCloudTextCache& cache = cGUIProcsState::of(window).cloudText();
    if (!save) {
        const cCloudTextCache::cFolder* entry = cache.find(folder);
        if (!entry)
            return;
        const int64_t ticks = int64_t(cache.idleTick(window.getIdleTick())) - entry->fLastListingTick;
        // At 60 ticks a second the limit is 7200: a difference of 7200 still returns, 7201 sends
        // the request.
        if (!(static_cast<double>(ticks) > kListingIntervalSeconds * double(idleRate(window))))
            return;
    }
    std::string body = "product=" + formEncoded(productName(window)) + "&domain=" + formEncoded(folder);
    // An upload and a listing are one request; the reply is read as the folder's listing in both
    // cases.
    if (save)
        body += "&filename=" + formEncoded(fileName) + "&data=" + formEncoded(data);
    const std::string reply = request(kCloudTextListingPath, body);

    // A save gets here for an uncached folder too: the upload has gone out, but its reply is
    // dropped and the published list stays.
    cCloudTextCache::cFolder* entry = cache.find(folder);
    if (!entry)
        return;
    // Taken after the request and whatever the reply holds, so a failed listing also waits out the
    // interval.
    entry->fLastListingTick = cache.idleTick(window.getIdleTick());
    const std::vector<cCloudListingRow> rows = parseCloudListing(reply);
    const std::string list = keepCloudListing(rows, entry->fStamps);
    window.getStore()->setData(window.values().fSharedPresetsListId, list.c_str(), -1);
}

std::string localPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

// Folder "a" and name "b" give "a/SyncInfo/b.stamp", apart from the text itself at "a/b".
std::string stampPath(const std::string& folder, const std::string& name)
{
    return folder + "/SyncInfo/" + name + ".stamp";
}

void saveStampedLocal(cLuaGGUIWindow& window, const std::string& folder, const std::string& name,
                      const std::string& text)
{
    const pDravelGlobals globals = getDravelGlobals();
    // The text goes before its stamp: if writing it throws, the new stamp is not put beside an
    // older text.
    globals->saveTextResource("user", localPath(folder, name).c_str(), false, text, false);
    const cCloudTextCache::cFolder& entry = cGUIProcsState::of(window).cloudText().entry(folder);
    const auto stamp = entry.fStamps.find(name);
    const std::string stampText =
        stamp == entry.fStamps.end() ? std::string(kLocalFile) : std::to_string(stamp->second);
    globals->saveTextResource("user", stampPath(folder, name).c_str(), false, stampText, false);
}

void procNimbrel(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    nimbrel(window, nameArgument("nimbrel", args, 1), false, std::string(), std::string());
}

// Pushes at most one result. With a listed stamp of 7, a stored 7 returns the local copy, while a
// stored 5 downloads, saves and returns the new text. An unlisted name returns its local copy only
// if that has no valid stamp; otherwise there is no result.
void procGetTextResourceInCloud(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string folder = nameArgument("getTextResourceInCloud", args, 1);
    const std::string name = nameArgument("getTextResourceInCloud", args, 2);
    nimbrel(window, folder, false, std::string(), std::string());

    const cCloudTextCache::cFolder& entry = cGUIProcsState::of(window).cloudText().entry(folder);
    const auto listed = entry.fStamps.find(name);
    const pDravelGlobals globals = getDravelGlobals();
    const std::string local = localPath(folder, name);
    bool readLocal = false;
    bool validStamp = false;
    int localStamp = 0;
    if (globals->resourceExists("user", local.c_str(), false)) {
        const std::string stampFile = stampPath(folder, name);
        if (globals->resourceExists("user", stampFile.c_str(), false)) {
            std::string text;
            globals->getTextResource("user", stampFile.c_str(), false, text, false);
            // 0 is no valid stamp, because parseCloudListing gives 0 to rows whose stamp it cannot
            // read; two zeros would prove nothing about equal texts.
            validStamp = ConvertDecimalStringToInt(text, localStamp) && localStamp != 0;
        }
        readLocal = !validStamp;
    }
    if (listed != entry.fStamps.end()) {
        if (validStamp && localStamp == listed->second) {
            readLocal = true;
        } else {
            const std::string path = std::string(kCloudTextFilesPath) + formEncoded(productName(window)) + "/" +
                                     formEncoded(folder) + "/" + formEncoded(name);
            const std::string text = request(path, std::string());
            // Empty means failure here, so the local copy is returned and its stamp stays as it
            // was.
            if (text.empty()) {
                readLocal = true;
            } else {
                saveStampedLocal(window, folder, name, text);
                results.push_back(LuaValue(text));
            }
        }
    }
    if (readLocal) {
        std::string text;
        globals->getTextResource("user", local.c_str(), false, text, false);
        results.push_back(LuaValue(text));
    }
}

void procSaveTextResourceInCloud(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    const std::string folder = nameArgument("saveTextResourceInCloud", args, 1);
    const std::string name = nameArgument("saveTextResourceInCloud", args, 2);
    // The text is argument 4; argument 3 is not read.
    const std::string text = procArgument(args, 4).asString();
    // The upload comes first because its reply can bring the stamp that the local copy is saved
    // with. The local copy is written even when the reply is empty.
    nimbrel(window, folder, true, name, text);
    saveStampedLocal(window, folder, name, text);
}

} // namespace

void registerCloudTextProcs()
{
    registerProcProvider("nimbrel", &procNimbrel);
    registerProcProvider("getTextResourceInCloud", &procGetTextResourceInCloud);
    registerProcProvider("saveTextResourceInCloud", &procSaveTextResourceInCloud);
}
