#pragma once
// The resource monitors a window holds, by name. The globals keep only weak references, so a monitor lives while
// a window holds it. Windows that hold one monitor share one lock for it: its operations must not overlap, and
// one window's job may collect notifications while another window's script changes the domains.

#include "dravel/globals/api/iResourceMonitor.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class cMonitorTable
{
public:
    struct cHeld
    {
        std::shared_ptr<iResourceMonitor> fMonitor;
        std::shared_ptr<std::mutex> fLock;
    };

    // Holds monitor under name, replacing (and releasing) what the name held.
    void hold(const std::string& name, std::shared_ptr<iResourceMonitor> monitor);
    // Releases the name; an unknown name changes nothing.
    void release(const std::string& name);
    // Throws std::runtime_error "no resource monitor named " + name; leaves no entry behind.
    cHeld find(const std::string& name) const;
    // Releases every monitor.
    void clear();

private:
    mutable std::mutex fMutex;
    std::map<std::string, cHeld> fMonitors; // guarded by fMutex
};
