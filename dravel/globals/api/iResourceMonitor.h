#pragma once
// A resource monitor: follows changes in the folders of resource domains, named by resource texts, for the
// scripts. Made and cached by name by the framework globals (getResourceMonitor).

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Model {
class iProgress;
}

// One change, or one known file of a caller's stored list. action is an eActionType value of the watcher.
struct cResourceMonitorNotification
{
    std::string domain; // the resource text of the monitored folder the item lies in
    std::string name;   // relative to that folder, UTF-8
    int64_t time = 0;
    int64_t size = 0;
    bool isDir = false;
    int action = 0;
};

using tResourceMonitorNotifications = std::vector<cResourceMonitorNotification>;

// Operations of one monitor must not overlap: callers serialise them.
class iResourceMonitor
{
public:
    virtual void addResources(const std::set<std::string>& resources) = 0;
    virtual void removeResources(const std::set<std::string>& resources) = 0;
    virtual void updateResources(const std::set<std::string>& resources) = 0;
    // Return the watcher's state; std::runtime_error when it is not the one asked for.
    virtual int startMonitoring() = 0;
    virtual int stopMonitoring() = 0;
    virtual bool isOnline() = 0;
    // Without a stored list: the live changes since the last call. With one: the differences between it and the
    // folders (against the live cache when online, by a scan otherwise).
    virtual tResourceMonitorNotifications getNotifications(const std::unique_ptr<tResourceMonitorNotifications>& stored,
                                                           Model::iProgress& progress) = 0;
    // Scans the folders into the cache and returns every accepted item as Added; the folders are not watched.
    virtual tResourceMonitorNotifications addMonitoredResources(std::vector<std::string> resources,
                                                                Model::iProgress& progress) = 0;
    virtual ~iResourceMonitor() = default;
};
