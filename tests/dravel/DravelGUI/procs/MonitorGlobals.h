/*
 * Lets tests run the monitor procs against real folders. The fixture creates a folder for each
 * domain and enters its path in the resource instance that the monitors are built on; a test then
 * writes files there and calls procs on a window. Those procs reach the monitors through the
 * registered globals, which hand out one shared monitor per name while somebody holds it.
 */
#pragma once
// Window tests of the resource-monitor procs: the window's globals with the framework's own monitors on two
// temporary domains, "monA" and "monB".

#include "dravel/globals/cResourceMonitor.h"
#include "dravel/resources/cIOResourceInstance.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

// The window's globals with the framework's monitors, kept by name as the framework keeps them.
class cMonitorGlobals : public cWindowGlobals
{
public:
    // While a monitor of this name lives, it is returned as it is, and the store, prefix and
    // extensions of the later call are ignored.
    std::shared_ptr<iResourceMonitor> getResourceMonitor(std::string name, const std::shared_ptr<Model::iStore>& store,
                                                         const std::string& prefix,
                                                         std::vector<std::string> extensions) override
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Weak, so the map does not keep a monitor alive: after its last user lets go, the next
        // request builds a new one.
        std::weak_ptr<iResourceMonitor>& entry = fMonitors[name];
        if (auto live = entry.lock())
            return live;
        auto monitor = std::make_shared<cResourceMonitor>(fResources, store, prefix, std::move(extensions), false);
        entry = monitor;
        return monitor;
    }
    std::shared_ptr<cIOResourceInstance> fResources = std::make_shared<cIOResourceInstance>();

private:
    std::mutex fMutex;
    std::map<std::string, std::weak_ptr<iResourceMonitor>> fMonitors;
};

class cMonitorProcsTest : public cGUIProcsTest
{
protected:
    cMonitorProcsTest()
    {
        fMonitorGlobals->saveTextResource("app", "GUIBoot.lua", false, "", false);
        for (const char* domain : {"monA", "monB"}) {
            // The folder has to exist before canonical(), which fails on a missing path. The
            // trailing slash is added because canonical() leaves none.
            const std::filesystem::path folder = at(domain, "");
            std::filesystem::create_directories(folder);
            fMonitorGlobals->fResources->setPath(domain, std::filesystem::canonical(folder).wstring() + L"/");
        }
    }
    std::filesystem::path at(const std::string& domain, const std::string& name)
    {
        return fMonitorGlobals->getFullPath(domain.c_str(), name.c_str(), false);
    }
    static void write(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

    std::shared_ptr<cMonitorGlobals> fMonitorGlobals = std::make_shared<cMonitorGlobals>();
    // Declared after fMonitorGlobals, which it is built from, and so destroyed before it.
    cGlobalsRegistration fMonitorRegistration{fMonitorGlobals};
};

} // namespace DravelTest
