#pragma once
// The resource monitor on one directory watcher: resource texts become folders through the resource instance,
// the watcher's records come back with the resource text in place of the folder. Publishes prefix + "NotifyCount"
// (raised whenever live changes wait) and prefix + "LastError" (the watcher's last error) to every live store.

#include "dravel/globals/api/iResourceMonitor.h"
#include "dravel/globals/watcher/cDirectoryWatcher.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class iIOResourceInstance;
namespace Model {
class iStore;
}

class cResourceMonitor : public iResourceMonitor
{
public:
    cResourceMonitor(const std::shared_ptr<iIOResourceInstance>& resources, const std::shared_ptr<Model::iStore>& store,
                     const std::string& prefix, std::vector<std::string> extensions, bool debugLogging);
    ~cResourceMonitor() override;
    cResourceMonitor(const cResourceMonitor&) = delete;
    cResourceMonitor& operator=(const cResourceMonitor&) = delete;

    void addResources(const std::set<std::string>& resources) override;
    void removeResources(const std::set<std::string>& resources) override;
    void updateResources(const std::set<std::string>& resources) override;
    int startMonitoring() override;
    int stopMonitoring() override;
    bool isOnline() override;
    tResourceMonitorNotifications getNotifications(const std::unique_ptr<tResourceMonitorNotifications>& stored,
                                                   Model::iProgress& progress) override;
    tResourceMonitorNotifications addMonitoredResources(std::vector<std::string> resources,
                                                        Model::iProgress& progress) override;

    // The watcher's callbacks (public for tests that drive them without a watcher event).
    void onOnline();
    void onError(bool needsResync, const std::string& message);

private:
    // The resource's folder, as the resource instance gives it (ending with "/").
    std::wstring folderOf(const std::string& resource);
    // Enters each resource's folder into the folder map and returns the folders as the watcher's roots.
    std::set<boost::filesystem::path> enterFolders(const std::set<std::string>& resources);
    // Records whose root is no longer monitored are skipped with an ERROR line.
    tResourceMonitorNotifications convert(const std::vector<QIM::FileSystem::cFileAttribute>& records) const;
    QIM::FileSystem::FileAttributeDb toDatabase(const tResourceMonitorNotifications& stored);

    std::shared_ptr<iIOResourceInstance> fResources;
    std::shared_ptr<Model::iStore> fStore;
    int fLastErrorId = -1;
    int fNotifyCountId = -1;
    std::map<std::wstring, std::string> fFolders; // folder (ending "/") -> resource text
    // Last: its threads call back into this object, so it goes first.
    std::unique_ptr<QIM::FileSystem::cDirectoryWatcher> fWatcher;
};
