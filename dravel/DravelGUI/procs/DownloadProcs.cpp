/*
 * Gives scripts downloads, installs and copies of resources, and the download counters. A download
 * reports through a progress handler bound to the window's store and stop checker. The overall
 * counters take another path: updateDownloadProgressParams copies them from the globals into the
 * model, and getDownloadProgress reads only the model, so it shows what was last written there.
 * Failures leave as exceptions, except that copyResource returns those of the transfer as text.
 */
#include "dravel/DravelGUI/procs/DownloadProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/ProgressHandler.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/RawSaveSize.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Callers run this after reading their arguments and before the transfer, so a refused call has
// changed no resource. proc only labels the message.
void refuseEmptyDomain(const std::string& domain, const char* proc)
{
    if (domain.empty())
        QIM_THROW(std::runtime_error(std::string("cGGUI::proc('") + proc + "') : no domain!"));
}

// The progress of a download, published under the "runProc" options' "modelPrefix" (none when it is not a
// string). A direct call, whose first element is the proc's name, fails with the kit's type mismatch: a download
// belongs in a job.
Model::cProgressHandler downloadProgress(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args)
{
    const Diluculum::LuaValue& prefix = procArgument(args, 0)["modelPrefix"];
    return Model::cProgressHandler(window.getStore(), prefix.type() == LUA_TSTRING ? prefix.asString() : "",
                                   window.observerHandle(), &window.stopChecker());
}

bool booleanArgument(const Diluculum::LuaValueList& args, size_t k)
{
    return procArgument(args, k).asBoolean();
}

// Arguments 1 to 4 of an install or a copy.
struct cResourceMove
{
    explicit cResourceMove(const Diluculum::LuaValueList& args)
        : destinationDomain(procStringArgument(args, 1)), destinationPath(procStringArgument(args, 2)),
          sourceDomain(procStringArgument(args, 3)), sourcePath(procStringArgument(args, 4))
    {}

    // These refer to the strings inside the argument list, so the object must not outlive that
    // list.
    const std::string& destinationDomain;
    const std::string& destinationPath;
    const std::string& sourceDomain;
    const std::string& sourcePath;
};

} // namespace

void procDownloadResource(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string& domain = procStringArgument(args, 1);
    const std::string& path = procStringArgument(args, 2);
    const std::string& url = procStringArgument(args, 3);
    // Optional: without a fourth argument the download does not ask to resume.
    const bool resume = hasProcArgument(args, 4) && booleanArgument(args, 4);
    refuseEmptyDomain(domain, "downloadResource");
    Model::cProgressHandler progress = downloadProgress(window, args);
    results.push_back(
        getDravelGlobals()->downloadResource(progress, domain.c_str(), path.c_str(), url.c_str(), resume));
}

void procDownloadResourceToText(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                Diluculum::LuaValueList& results)
{
    const std::string& url = procStringArgument(args, 1);
    Model::cProgressHandler progress = downloadProgress(window, args);
    auto [content, hash] = getDravelGlobals()->downloadToString(progress, url.c_str());
    // The content comes first, then the hash. Both are moved, which spares copying a large text.
    results.push_back(std::move(content));
    results.push_back(std::move(hash));
}

void procDownloadCounterReset(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
{
    // Clears the globals' counters only; the model keeps its old numbers until the next update or
    // resetDownloadProgress.
    getDravelGlobals()->resetDownloadStats();
}

void procUpdateDownloadProgressParams(cLuaGGUIWindow& window, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
{
    unsigned long long total = 0;
    unsigned int speed = 0;
    getDravelGlobals()->getDownloadStats(total, speed);
    // Whole KiB from 1 KiB/s on, so the shown speed does not flicker in its last digits.
    if (speed >= 1024)
        speed &= ~1023u;
    const Model::pStore& store = window.getStore();
    // A float holds whole numbers exactly only up to 16777216, so from 16 MiB on the published
    // total can be slightly rounded.
    store->setFloat(window.values().fTotalBytesDownloadedId, static_cast<float>(total));
    store->setFloat(window.values().fCurrentDownloadSpeedId, static_cast<float>(speed));
}

void procGetDownloadProgress(cLuaGGUIWindow& window, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
{
    const Model::pStore& store = window.getStore();
    const cWindowValues& values = window.values();
    // Scripts receive total, speed and item progress in this order. updateDownloadProgressParams
    // writes only the first two.
    for (int id : {values.fTotalBytesDownloadedId, values.fCurrentDownloadSpeedId, values.fDownloadItemProgressId})
        results.push_back(static_cast<lua_Number>(store->getFloat(id)));
}

void procResetDownloadProgress(cLuaGGUIWindow& window, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
{
    // The globals' counters are cleared as well as the model; otherwise the next update would
    // bring the old total back.
    getDravelGlobals()->resetDownloadStats();
    const Model::pStore& store = window.getStore();
    const cWindowValues& values = window.values();
    for (int id : {values.fTotalBytesDownloadedId, values.fCurrentDownloadSpeedId, values.fDownloadItemProgressId})
        store->setFloat(id, 0.0f);
}

void procInstallResource(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const cResourceMove move(args);
    // The three flags are required and are read before anything is installed, so a missing or
    // mistyped one cannot leave a half-done install.
    const bool keepSource = booleanArgument(args, 5);
    const bool keepExisting = booleanArgument(args, 6);
    const bool extract = booleanArgument(args, 7);
    refuseEmptyDomain(move.destinationDomain, "installResource");
    getDravelGlobals()->installResource(move.destinationDomain.c_str(), move.destinationPath.c_str(),
                                        move.sourceDomain.c_str(), move.sourcePath.c_str(), keepSource, keepExisting,
                                        extract);
}

void procCopyResource(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const cResourceMove move(args);
    const bool keepExisting = booleanArgument(args, 5);
    const bool destinationFlat = booleanArgument(args, 6);
    // Without a seventh argument both names have the same flatness, which selects the plain copy
    // below.
    const bool sourceFlat = hasProcArgument(args, 7) ? booleanArgument(args, 7) : destinationFlat;
    refuseEmptyDomain(move.destinationDomain, "copyResource");
    // Bad arguments have thrown by now. From here a failure becomes one result text, and no result
    // means the copy went through.
    try {
        const pDravelGlobals globals = getDravelGlobals();
        if (sourceFlat == destinationFlat) {
            globals->copyResource(move.destinationDomain.c_str(), move.destinationPath.c_str(),
                                  move.sourceDomain.c_str(), move.sourcePath.c_str(), keepExisting, destinationFlat);
            return;
        }
        // Between a flat and a non-flat name the bytes are carried over as they are; an existing destination is
        // replaced whatever the skip flag says.
        // The save takes 32-bit sizes: a larger source is refused before it is read, never cut.
        const int64_t sourceSize =
            globals->getResourceSize(move.sourceDomain.c_str(), move.sourcePath.c_str(), sourceFlat);
        // Called only for its refusal; the returned size is not used. A size of zero or less skips
        // this check and goes on to the read.
        if (sourceSize > 0)
            rawSaveSize(uint64_t(sourceSize), "copyResource");
        std::vector<uint8_t> bytes;
        globals->getRawResource(move.sourceDomain.c_str(), move.sourcePath.c_str(), sourceFlat, bytes, false);
        // The size is checked again on the bytes really read, since the source may have changed
        // after it was measured.
        globals->saveRawResource(move.destinationDomain.c_str(), move.destinationPath.c_str(), destinationFlat,
                                 reinterpret_cast<const char*>(bytes.data()), rawSaveSize(bytes.size(), "copyResource"),
                                 false);
    } catch (const std::exception& failure) {
        results.push_back(std::string(failure.what()));
    } catch (...) {
        // Catches what is not a std::exception too, so the script gets a text for such failures as
        // well.
        results.push_back(std::string("copyResource: unknown exception"));
    }
}

// The names registered here are the ones scripts call, and the failure messages above repeat some
// of them.
void registerDownloadProcs()
{
    registerProcProvider("downloadResource", procDownloadResource);
    registerProcProvider("downloadResourceToText", procDownloadResourceToText);
    registerProcProvider("downloadCounterReset", procDownloadCounterReset);
    registerProcProvider("updateDownloadProgressParams", procUpdateDownloadProgressParams);
    registerProcProvider("getDownloadProgress", procGetDownloadProgress);
    registerProcProvider("resetDownloadProgress", procResetDownloadProgress);
    registerProcProvider("installResource", procInstallResource);
    registerProcProvider("copyResource", procCopyResource);
}
