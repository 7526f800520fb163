/*
 * Lets callers work with resource texts while the watcher works with root folders. The folder map
 * joins the two: it is filled before the watcher hears of a folder, and records are looked up in
 * it on their way out. getNotifications() has three sources: the live queue when the caller brings
 * no stored records, a comparison with the watcher's cache while online, and a disk scan when
 * offline or when that comparison fails with a runtime error. Live changes and errors arrive as
 * callbacks, also on the watcher's threads, and are published through the store.
 */
#include "dravel/globals/cResourceMonitor.h"

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/model/ModelStore.h"
#include "platform/common/model/iProgress.h"

#include <stdexcept>

using namespace QIM::FileSystem;

namespace {

// A float holds whole numbers exactly up to 2^24, so a count kept within 24 bits survives being
// stored as one: after 16777215 comes 0.
constexpr int kNotifyCountMask = 0xFFFFFF;

// The watcher's roots carry no trailing separator.
boost::filesystem::path withoutTrailingSeparator(const std::wstring& text)
{
    // back() needs at least one character, so the empty test comes first. One separator is cut:
    // "/a/" becomes "/a".
    if (!text.empty() && text.back() == L'/')
        return boost::filesystem::path(text.substr(0, text.size() - 1));
    return boost::filesystem::path(text);
}

void reportFinished(Model::iProgress& progress)
{
    progress.reportProgress(0, 1, "Finished", 0, 1, 1.0f, "");
}

} // namespace

cResourceMonitor::cResourceMonitor(const std::shared_ptr<iIOResourceInstance>& resources,
                                   const std::shared_ptr<Model::iStore>& store, const std::string& prefix,
                                   std::vector<std::string> extensions, bool debugLogging)
    : fResources(resources), fStore(store)
{
    // The cache begins empty; scans or the caller's stored records fill it later. Both callbacks
    // capture this, so the watcher must not outlive the monitor.
    fWatcher = std::make_unique<cDirectoryWatcher>(
        FileAttributeDb{}, [this] { onOnline(); },
        [this](bool needsResync, std::string message) { onError(needsResync, message); }, std::move(extensions),
        debugLogging);
    const std::string lastError = prefix + "LastError";
    fLastErrorId = fStore->nameToId(lastError.c_str());
    if (fLastErrorId == -1) {
        fLastErrorId = fStore->create(lastError.c_str(), 1);
        fStore->setData(fLastErrorId, "", -1);
    }
    const std::string notifyCount = prefix + "NotifyCount";
    fNotifyCountId = fStore->nameToId(notifyCount.c_str());
    // An entry that exists already keeps its value, so the count carries on from there instead of
    // starting again at 0.
    if (fNotifyCountId == -1) {
        fNotifyCountId = fStore->create(notifyCount.c_str(), 0);
        fStore->setFloat(fNotifyCountId, 0.0f);
    }
}

cResourceMonitor::~cResourceMonitor()
{
    // The watcher's threads call back into this object: stop them before the rest goes.
    fWatcher.reset();
}

// For live changes this runs on the notifier thread, inside the watcher's locks. Nothing called
// from here may fetch notifications directly; the raised count tells others to do so.
void cResourceMonitor::onOnline()
{
    const int next = (static_cast<int>(fStore->getFloat(fNotifyCountId)) + 1) & kNotifyCountMask;
    fStore->setFloatInAllInstances(fNotifyCountId, static_cast<float>(next));
}

void cResourceMonitor::onError(bool needsResync, const std::string& message)
{
    // The bracketed word follows needsResync: "online" means that live events were lost, "offline"
    // that none were.
    QIM::trace(QIM::INFO, "ResourceMonitor error: [%s] %s", needsResync ? "online" : "offline", message.c_str());
    const std::string text = std::string("{ needsResync = ") + (needsResync ? "true" : "false") +
                             ", message = " + quoteAndEscape(message) + " }";
    QIM::trace(QIM::INFO, "%s", text.c_str());
    // Emptied first, so the value passes through a change even when the same error text comes
    // twice in a row.
    fStore->setStringInAllInstances(fLastErrorId, "");
    fStore->setStringInAllInstances(fLastErrorId, text.c_str());
}

std::wstring cResourceMonitor::folderOf(const std::string& resource)
{
    return fResources->getResourcePath(resource.c_str(), "");
}

std::set<boost::filesystem::path> cResourceMonitor::enterFolders(const std::set<std::string>& resources)
{
    std::set<boost::filesystem::path> roots;
    for (const std::string& resource : resources) {
        const std::wstring folder = folderOf(resource);
        roots.insert(boost::filesystem::path(folder));
        // The key keeps its trailing "/", which convert() adds again for its lookup. If two
        // resources share a folder, the later one in set order wins.
        fFolders[folder] = resource;
    }
    return roots;
}

void cResourceMonitor::addResources(const std::set<std::string>& resources)
{
    fWatcher->addPaths(enterFolders(resources));
}

void cResourceMonitor::removeResources(const std::set<std::string>& resources)
{
    std::set<boost::filesystem::path> roots;
    for (const std::string& resource : resources) {
        const std::wstring folder = folderOf(resource);
        roots.insert(boost::filesystem::path(folder));
        // Records of this folder that were collected earlier find no entry from now on, and
        // convert() leaves them out.
        fFolders.erase(folder);
    }
    fWatcher->removePaths(roots);
}

void cResourceMonitor::updateResources(const std::set<std::string>& resources)
{
    // Resources no longer wanted leave the map here; updatePaths() works out by itself which roots
    // come and go.
    std::erase_if(fFolders, [&](const auto& entry) { return resources.count(entry.second) == 0; });
    fWatcher->updatePaths(enterFolders(resources));
}

int cResourceMonitor::startMonitoring()
{
    const int state = fWatcher->startMonitoring();
    // A repeated start finds Monitoring and passes. A failed event stream gives Idle, which
    // throws.
    if (state != Monitoring)
        QIM_THROW(std::runtime_error("Could not start dir monitor!"));
    return state;
}

int cResourceMonitor::stopMonitoring()
{
    const int state = fWatcher->stopMonitoring();
    // Stopping a watcher that is already Idle returns Idle and passes.
    if (state != Idle)
        QIM_THROW(std::runtime_error("Could not stop dir monitor!"));
    return state;
}

bool cResourceMonitor::isOnline()
{
    return fWatcher->getState() == Monitoring;
}

QIM::FileSystem::FileAttributeDb cResourceMonitor::toDatabase(const tResourceMonitorNotifications& stored)
{
    FileAttributeDb database;
    for (const cResourceMonitorNotification& record : stored) {
        cFileAttribute attribute;
        // The key must match the watcher's own, which joins root and path with one "/": "/a" and
        // "b/c" give "/a/b/c". A root kept as "/a/" would give "/a//b/c" and match nothing.
        attribute.rootPath = withoutTrailingSeparator(folderOf(record.domain));
        attribute.path = withoutTrailingSeparator(ConvertToWideStringFromUTF8(record.name.c_str()));
        attribute.timestamp = record.time;
        attribute.size = record.size;
        attribute.isDirectory = record.isDir;
        attribute.actionType = record.action;
        database[fWatcher->cacheKey(attribute)] = attribute;
    }
    return database;
}

tResourceMonitorNotifications
cResourceMonitor::getNotifications(const std::unique_ptr<tResourceMonitorNotifications>& stored,
                                   Model::iProgress& progress)
{
    std::vector<cFileAttribute> changes;
    // Without stored records there is nothing to compare, so the live queue is handed over and
    // emptied.
    if (!stored) {
        changes = fWatcher->getOnlineNotifications();
        reportFinished(progress);
        return convert(changes);
    }
    FileAttributeDb database = toDatabase(*stored);
    if (isOnline()) {
        try {
            // Works on a copy, because the scan below still needs the database if this throws.
            changes = fWatcher->resyncExternalDb(FileAttributeDb(database));
            reportFinished(progress);
        } catch (const std::runtime_error& e) {
            QIM::trace(QIM::INFO, "Resyncing external db failed, stopping online ResourceMonitor. Error: %s", e.what());
            stopMonitoring();
        } catch (...) {
            QIM::trace(QIM::INFO, "%s",
                       "Resyncing external db failed with unknown exception, stopping online ResourceMonitor...");
            stopMonitoring();
            throw;
        }
    }
    // Asked again instead of using an else: a failed comparison has just stopped the monitor, and
    // the same call then answers by a scan.
    if (!isOnline()) {
        // The caller's records become the watcher's cache, so the scan reports what differs from
        // the caller's state.
        fWatcher->resyncInternalDb(std::move(database));
        changes = fWatcher->getOfflineNotifications(
            [&](float fraction, int index, int count, const boost::filesystem::path& root) {
                // An empty root marks the scan's last call. Other roots lack the "/" that the
                // map's keys end with.
                const std::string item = root.empty() ? std::string("Finished") : fFolders[root.wstring() + L"/"];
                progress.reportProgress(index, count, item, 0, 1, fraction, "");
            });
    }
    return convert(changes);
}

tResourceMonitorNotifications cResourceMonitor::addMonitoredResources(std::vector<std::string> resources,
                                                                      Model::iProgress& progress)
{
    std::vector<cFileAttribute> combined;
    const int64_t count = static_cast<int64_t>(resources.size());
    for (int64_t i = 0; i < count; ++i) {
        const std::string& resource = resources[static_cast<size_t>(i)];
        const std::wstring folder = folderOf(resource);
        fFolders[folder] = resource;
        const boost::filesystem::path root = withoutTrailingSeparator(folder);
        // With the folder as both path and root, the walk starts from its contents and the folder
        // itself gets no record.
        std::vector<cFileAttribute> added = fWatcher->addAllInPath(root, root, [&](float fraction) {
            progress.reportProgress(i, count, fraction >= 1.0f ? std::string("Finished") : resource, 0, 1, fraction,
                                    "");
        });
        combined.insert(combined.end(), added.begin(), added.end());
    }
    // Called once after the last folder, so the count rises by one for the whole batch. The
    // records are queued as well as returned, so a later fetch from the live queue brings them
    // again.
    fWatcher->notifyOnlineListeners(combined);
    return convert(combined);
}

tResourceMonitorNotifications cResourceMonitor::convert(const std::vector<cFileAttribute>& records) const
{
    tResourceMonitorNotifications notifications;
    notifications.reserve(records.size());
    for (const cFileAttribute& record : records) {
        const auto folder = fFolders.find(record.rootPath.wstring() + L"/");
        // A root removed after its records were collected: the rest of the batch still counts.
        if (folder == fFolders.end()) {
            QIM::trace(QIM::ERROR, "ResourceMonitor: skipping a record of a folder no longer monitored: %s",
                       (record.rootPath / record.path).string().c_str());
            continue;
        }
        notifications.push_back({folder->second, ConvertToUTF8(record.path.wstring()), record.timestamp, record.size,
                                 record.isDirectory, record.actionType});
    }
    return notifications;
}
