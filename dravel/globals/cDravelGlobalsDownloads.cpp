// Downloads through the registered download manager, installs of downloaded content, and the probes of other
// processes' install slots.

#include "dravel/globals/RootDomainWrites.h"
#include "dravel/globals/cDravelGlobals.h"
#include "dravel/resources/DravelIdentity.h"
#include "dravel/resources/ProgramExecution.h"
#include "dravel/resources/cInterProcessLock.h"
#include "helpertool/trust/Descriptor.h"
#include "helpertool/trust/FileIdentity.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Beside the destination, so that the final rename stays on its file system.
constexpr const char* kInstallingSuffix = ".installing";
constexpr const char* kReplacedSuffix = ".replaced";

bool infoTracing()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

void traceResourceRequest(QIM::cScopeTrace& scope, const char* signature, const char* domain, const char* path)
{
    scope("%s", signature);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "RESOURCETRACE: %s(%s, %s, %s)", signature, domain, path, "non-flat");
}

// Whether "QIM_Process/<slot>" is held by another process. A probe that cannot enter counts as held.
bool isSlotHeld(int slot)
{
    char name[32];
    QIM::format(name, sizeof name, "QIM_Process/%02d", slot);
    cInterProcessLock probe{juce::String(name)};
    if (!probe.enter(0))
        return true;
    probe.exit();
    return false;
}

// Everything at the resource's path, a folder with its content included; failures are ignored.
void removeLeftover(iIOResourceInstance& instance, const char* domain, const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(ConvertToUTF8(instance.getResourcePath(domain, path.c_str())), ignored);
}

// Puts (domain, from) in the place of (domain, to), which need not exist. A file is renamed over the old one in
// one step; a folder that a rename cannot replace is set aside first and brought back when the rename fails.
void replaceResource(iIOResourceInstance& instance, const char* domain, const std::string& from, const char* to)
{
    if (instance.moveRenameFile(domain, from.c_str(), domain, to, true))
        return;
    if (!instance.resourceExists(domain, to)) {
        instance.moveRenameFile(domain, from.c_str(), domain, to, false);
        return;
    }
    const std::string aside = std::string(to) + kReplacedSuffix;
    removeLeftover(instance, domain, aside);
    instance.moveRenameFile(domain, to, domain, aside.c_str(), false);
    try {
        instance.moveRenameFile(domain, from.c_str(), domain, to, false);
    } catch (...) {
        instance.moveRenameFile(domain, aside.c_str(), domain, to, true);
        throw;
    }
    removeLeftover(instance, domain, aside);
}

} // namespace

std::shared_ptr<iDownloadManager> cDravelGlobals::getDownloadManager()
{
    std::lock_guard<std::mutex> lock(fDownloadManagerMutex);
    if (!fDownloadManager)
        fDownloadManager = createDownloadManager(dravelCABundlePath(*fResourceInstance));
    return fDownloadManager;
}

std::string cDravelGlobals::getResourceFileHash(const char* domain, const char* path)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    traceResourceRequest(scope, "virtual std::string cDravelGlobals::getResourceFileHash(const char *, const char *)",
                         domain, path);
    std::shared_ptr<iDownloadManager> manager = getDownloadManager();
    return manager->GetFileHash(ConvertToUTF8(fResourceInstance->getResourcePath(domain, path)));
}

std::string cDravelGlobals::downloadResource(Model::iProgress& progress, const char* domain, const char* path,
                                             const char* url, bool resume)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    traceResourceRequest(scope,
                         "virtual std::string cDravelGlobals::downloadResource(Model::cProgressHandler &, const char "
                         "*, const char *, const char *, bool)",
                         domain, path);
    if (writesAsRootForUser(*fResourceInstance, domain)) {
        // Only the folders and the file are made as root: the transfer writes through the descriptor.
        checkDownloadURL(url);
        std::shared_ptr<iDownloadManager> manager = getDownloadManager();
        const QIM::cDescriptor target(openDownloadTargetAsRoot(*fResourceInstance, domain, path));
        const std::string fullPath = ConvertToUTF8(fResourceInstance->getResourcePath(domain, path));
        return manager->StartDownloadInto(progress, url, target.get(), fullPath, resume);
    }
    fResourceInstance->createFolder(domain, path, true);
    std::shared_ptr<iDownloadManager> manager = getDownloadManager();
    const std::string fullPath = ConvertToUTF8(fResourceInstance->getResourcePath(domain, path));
    return manager->StartDownload(progress, url, fullPath, resume);
}

std::pair<std::string, std::string> cDravelGlobals::downloadToString(Model::iProgress& progress, const char* url)
{
    return getDownloadManager()->DownloadToString(progress, url);
}

void cDravelGlobals::resetDownloadStats()
{
    getDownloadManager()->ResetDownloadStats();
}

void cDravelGlobals::getDownloadStats(unsigned long long& total, unsigned int& speed)
{
    getDownloadManager()->GetDownloadStats(total, speed);
}

void cDravelGlobals::installResource(const char* destinationDomain, const char* destinationPath,
                                     const char* sourceDomain, const char* sourcePath, bool keepSource,
                                     bool keepExisting, bool extract)
{
    const std::string prefix = std::string(ERROR_MSG_GENERAL_TRANSFER) + "install: ";
    try {
        installResourceImpl(destinationDomain, destinationPath, sourceDomain, sourcePath, keepSource, keepExisting,
                            extract);
    } catch (const std::exception& failure) {
        QIM_THROW(std::runtime_error(prefix + failure.what()));
    } catch (...) {
        QIM_THROW(std::runtime_error(prefix + "unknown exception"));
    }
}

namespace {

// An install into a folder of root's by a root process acting for a user (the root helper copy). The source is
// opened, and a folder's entries walked, as the user, so a link planted in the user's folders cannot make root
// install a file the user could not read; only the writes are root's. It is copied, never moved (a move would
// carry a planted link into root's folder). Whether a copy was made: as the other installs, an extraction or a
// skipped install leaves the source in place.
bool installReadAsUser(iIOResourceInstance& instance, const char* destinationDomain, const char* destinationPath,
                       const char* sourceDomain, const char* sourcePath, bool keepExisting, bool extract)
{
    {
        // A link in the destination's place is replaced, never followed.
        const QIM::cRootFileAccess asRoot;
        refuseLinksBelowDomain(instance, destinationDomain, destinationPath, !extract);
    }
    const std::string source = ConvertToUTF8(instance.getResourcePath(sourceDomain, sourcePath));
    const QIM::cDescriptor opened(openReadAsUser(source));
    if (extract && QIM::hasExtension(sourcePath, "zip")) {
        extractReadAsUser(instance, opened.get(), sourceDomain, sourcePath, destinationDomain, destinationPath);
        return false;
    }
    bool replacing = false;
    {
        const QIM::cRootFileAccess asRoot;
        replacing = instance.resourceExists(destinationDomain, destinationPath);
        if (replacing && keepExisting)
            return false;
    }
    // As the other installs do: beside an old destination first, then renamed over it.
    const std::string target = replacing ? std::string(destinationPath) + kInstallingSuffix : destinationPath;
    {
        const QIM::cRootFileAccess asRoot;
        removeLeftover(instance, destinationDomain, target);
        instance.createFolder(destinationDomain, target.c_str(), true);
    }
    try {
        copyReadAsUser(opened.get(), ConvertToUTF8(instance.getResourcePath(destinationDomain, target.c_str())),
                       source);
        if (replacing) {
            const QIM::cRootFileAccess asRoot;
            replaceResource(instance, destinationDomain, target, destinationPath);
        }
    } catch (...) {
        const QIM::cRootFileAccess asRoot;
        removeLeftover(instance, destinationDomain, target);
        throw;
    }
    return true;
}

} // namespace

void cDravelGlobals::installResourceImpl(const char* destinationDomain, const char* destinationPath,
                                         const char* sourceDomain, const char* sourcePath, bool keepSource,
                                         bool keepExisting, bool extract)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual void cDravelGlobals::installResourceImpl(const char *, const char *, const char *, const "
                "char *, bool, bool, bool)");
    if (infoTracing())
        QIM::trace(QIM::INFO, "installResource: source: %s:%s | destination: %s:%s", sourceDomain, sourcePath,
                   destinationDomain, destinationPath);
    iIOResourceInstance& instance = *fResourceInstance;
    if (std::strcmp(destinationPath, "executeInstallScript") == 0) {
        // A refused authorisation returns false; the install did not happen and must not look as if it had.
        if (!instance.execute("exe", destinationDomain, "Install Script OSX.app", "/SILENT", true, ""))
            QIM_THROW(std::runtime_error("the install script did not run (authorization refused)"));
        return;
    }
    if (std::strcmp(destinationDomain, "setAsExecutable") == 0) {
        if (writesAsRootForUser(instance, sourceDomain))
            setExecutableAsRoot(instance, sourceDomain, sourcePath);
        else
            instance.setAsExecutable(sourceDomain, sourcePath);
        return;
    }
    if (std::strcmp(destinationDomain, "qimfolder") == 0 && std::strcmp(destinationPath, "setFolderIcon") == 0) {
        const std::wstring folder = instance.getResourcePath("prg", nullptr);
        setFolderIcon(folder, folder + ConvertToWideStringFromUTF8(getDravelTandrelName()) +
                                  L".app/Contents/Resources/qimfolder.icns");
        return;
    }
    if (writesAsRootForUser(instance, destinationDomain)) {
        const bool copied = installReadAsUser(instance, destinationDomain, destinationPath, sourceDomain, sourcePath,
                                              keepExisting, extract);
        // As the user: only what the user may remove goes.
        if (copied && !keepSource)
            std::filesystem::remove_all(ConvertToUTF8(instance.getResourcePath(sourceDomain, sourcePath)));
        return;
    }
    if (extract && QIM::hasExtension(sourcePath, "zip")) {
        instance.extractFile(sourceDomain, sourcePath, destinationDomain, destinationPath);
        return;
    }
    const bool replacing = instance.resourceExists(destinationDomain, destinationPath);
    if (replacing && keepExisting)
        return;
    // The old destination stays until the new one is complete: a move renames over it, a copy is made beside it
    // and then renamed over it.
    if (!keepSource && instance.moveRenameFile(sourceDomain, sourcePath, destinationDomain, destinationPath, true))
        return;
    if (!replacing) {
        instance.copyFile(sourceDomain, sourcePath, destinationDomain, destinationPath, true);
    } else {
        const std::string installing = std::string(destinationPath) + kInstallingSuffix;
        removeLeftover(instance, destinationDomain, installing);
        try {
            instance.copyFile(sourceDomain, sourcePath, destinationDomain, installing.c_str(), true);
            replaceResource(instance, destinationDomain, installing, destinationPath);
        } catch (...) {
            removeLeftover(instance, destinationDomain, installing);
            throw;
        }
    }
    if (!keepSource)
        instance.moveRenameFile(sourceDomain, sourcePath, nullptr, nullptr, false);
}

bool cDravelGlobals::isAnyInstallProductRunning()
{
    const int own = fInstallLock.getSlot();
    for (int slot = 0; slot < 100; ++slot) {
        if (slot == own)
            continue;
        if (isSlotHeld(slot)) {
            if (infoTracing())
                QIM::trace(QIM::INFO, "isAnyInstallProductRunning: %d locked", slot);
            return true;
        }
    }
    return false;
}

bool cDravelGlobals::isInstallProcessRunning(int slot)
{
    return isSlotHeld(slot);
}
