/*
 * Lets scripts drive resource monitors that the window's state keeps under names. A monitor is
 * first put in that table by createMonitor; the procs that use it later look it up by argument 1,
 * keep the returned handle in a local and take the handle's lock around the monitor call. Script
 * tables are converted to C++ containers before that lock is taken, so a value of the wrong type
 * fails without touching the monitor. Collected changes travel the other way, through
 * monitorNotificationText, as one string result. The modification-time proc stands apart and uses
 * no monitor.
 */
#include "dravel/DravelGUI/procs/MonitorProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/ProgressHandler.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/MonitorNotificationText.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

namespace {

using tList = Diluculum::LuaValueList;

cMonitorTable::cHeld monitorArgument(cLuaGGUIWindow& window, const tList& args)
{
    return cGUIProcsState::of(window).monitors().find(procStringArgument(args, 1));
}

// The values of a table, as strings, in the table's order.
std::vector<std::string> tableValues(const Diluculum::LuaValue& table)
{
    // Keys are ignored, so a list and a keyed table serve equally well. One value that is not a
    // string makes asString throw, and no partial list is returned.
    std::vector<std::string> values;
    for (const auto& [key, value] : table.asTable())
        values.push_back(value.asString());
    return values;
}

const Diluculum::LuaValue& field(const Diluculum::LuaValueMap& record, const char* name)
{
    // Static, because the function returns a reference that must outlive the call. A missing field
    // therefore reads as nil, which a caller can test by type; converting it with asString or the
    // like throws.
    static const Diluculum::LuaValue sNil;
    const auto found = record.find(Diluculum::LuaValue(name));
    return found == record.end() ? sNil : found->second;
}

void createMonitor(cLuaGGUIWindow& window, const tList& args, tList&)
{
    const std::string& name = procStringArgument(args, 1);
    const std::string& prefix = procStringArgument(args, 2);
    std::vector<std::string> extensions;
    // Scripts give extensions without the dot: "wav" is handed on as ".wav".
    for (const std::string& extension : tableValues(procArgument(args, 3)))
        extensions.push_back("." + extension);
    cGUIProcsState::of(window).monitors().hold(
        name, getDravelGlobals()->getResourceMonitor(name, window.getStore(), prefix, std::move(extensions)));
}

void killMonitor(cLuaGGUIWindow& window, const tList& args, tList&)
{
    cGUIProcsState::of(window).monitors().release(procStringArgument(args, 1));
}

// The add, remove and update procs: the domains traced one by one, then handed over as one set.
template <void (iResourceMonitor::*tOperation)(const std::set<std::string>&)>
void changeDomains(const char* traceName, bool fromKeys, cLuaGGUIWindow& window, const tList& args)
{
    // The handle stays in this local for the whole call, because the lock taken below belongs to
    // it.
    const cMonitorTable::cHeld held = monitorArgument(window, args);
    std::set<std::string> domains;
    for (const auto& [key, value] : procArgument(args, 2).asTable()) {
        // With fromKeys the domain is the table's key and the value is never read, so {["a"] =
        // true} yields "a"; otherwise {"a"} yields "a" from the value. Repeated values collapse in
        // the set, though each is traced.
        const std::string& domain = fromKeys ? key.asString() : value.asString();
        QIM::trace(QIM::INFO, "[%s] %s", traceName, domain.c_str());
        domains.insert(domain);
    }
    // Taken only after the whole table has been read, so the lock covers just the monitor's own
    // operation, which the template parameter selects at compile time.
    std::lock_guard<std::mutex> lock(*held.fLock);
    (held.fMonitor.get()->*tOperation)(domains);
}

void startMonitor(cLuaGGUIWindow& window, const tList& args, tList&)
{
    const cMonitorTable::cHeld held = monitorArgument(window, args);
    std::lock_guard<std::mutex> lock(*held.fLock);
    held.fMonitor->startMonitoring();
}

void stopMonitor(cLuaGGUIWindow& window, const tList& args, tList&)
{
    const cMonitorTable::cHeld held = monitorArgument(window, args);
    std::lock_guard<std::mutex> lock(*held.fLock);
    held.fMonitor->stopMonitoring();
}

void isOnline(cLuaGGUIWindow& window, const tList& args, tList& results)
{
    const cMonitorTable::cHeld held = monitorArgument(window, args);
    std::lock_guard<std::mutex> lock(*held.fLock);
    results.emplace_back(held.fMonitor->isOnline());
}

void notifications(cLuaGGUIWindow& window, const tList& args, tList& results)
{
    // Through "runProc" only: called directly, element 0 is the name and this fails with the type mismatch.
    const Diluculum::LuaValueMap& options = procArgument(args, 0).asTable();
    // The prefix is optional: a missing field or one that is not a string gives an empty prefix
    // instead of an error.
    const Diluculum::LuaValue& prefixValue = field(options, "modelPrefix");
    const std::string prefix = prefixValue.type() == LUA_TSTRING ? prefixValue.asString() : std::string();
    const cMonitorTable::cHeld held = monitorArgument(window, args);
    Model::cProgressHandler progress(window.getStore(), prefix, window.observerHandle(), &window.stopChecker());

    // Stays null unless argument 2 is a table. An empty table gives a non-null, empty list, so the
    // monitor can tell "no earlier state" from "an earlier state with nothing in it".
    std::unique_ptr<tResourceMonitorNotifications> stored;
    if (hasProcArgument(args, 2) && args[2].type() == LUA_TTABLE) {
        const Diluculum::LuaValueMap& records = args[2].asTable();
        QIM::trace(QIM::INFO, "lastDbStateMap.size %d", static_cast<int>(records.size()));
        stored = std::make_unique<tResourceMonitorNotifications>();
        // Only the values count, not the keys. The five fields read below must be present with the
        // right type, since field returns nil for a missing one and its conversion throws.
        for (const auto& [key, value] : records) {
            const Diluculum::LuaValueMap& record = value.asTable();
            cResourceMonitorNotification item;
            item.domain = field(record, "domain").asString();
            item.name = field(record, "name").asString();
            item.time = field(record, "time").asInteger();
            item.size = field(record, "size").asInteger();
            item.isDir = field(record, "isDir").asBoolean();
            stored->push_back(std::move(item));
        }
    }
    std::vector<std::string> domains;
    if (hasProcArgument(args, 3) && args[3].type() == LUA_TTABLE)
        domains = tableValues(args[3]);

    tResourceMonitorNotifications found;
    {
        // The inner scope releases the monitor before the text is built and traced, which can take
        // long for a large result and needs only the local copy.
        std::lock_guard<std::mutex> lock(*held.fLock);
        // A non-empty domain list selects addMonitoredResources, and stored is then not passed on.
        // Without domains, or with an empty table, the changes are collected against stored.
        found = domains.empty() ? held.fMonitor->getNotifications(stored, progress)
                                : held.fMonitor->addMonitoredResources(std::move(domains), progress);
    }
    std::string text = monitorNotificationText(found);
    // Traced before the move below, which leaves text without its contents.
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s", text.c_str());
    results.emplace_back(std::move(text));
}

void modifiedTime(cLuaGGUIWindow&, const tList& args, tList& results)
{
    const std::string& domain = procStringArgument(args, 1);
    const std::string& path = procStringArgument(args, 2);
    const bool flat = procArgument(args, 3).asBoolean();
    const std::string full = getDravelGlobals()->getFullPath(domain.c_str(), path.c_str(), flat);
    // Seconds since the epoch, as a double because Lua receives a number. last_write_time throws
    // when the file is missing or cannot be read, so the script gets an error and not a zero.
    results.emplace_back(static_cast<double>(boost::filesystem::last_write_time(full)));
}

} // namespace

void registerMonitorProcs()
{
    registerProcProvider("createResourceMonitor", &createMonitor);
    registerProcProvider("killResourceMonitor", &killMonitor);
    registerProcProvider("addMonitoredResources", [](cLuaGGUIWindow& window, const tList& args, tList&) {
        changeDomains<&iResourceMonitor::addResources>("procAddMonitoredResources", false, window, args);
    });
    registerProcProvider("removeMonitoredResources", [](cLuaGGUIWindow& window, const tList& args, tList&) {
        changeDomains<&iResourceMonitor::removeResources>("procRemoveMonitoredResources", false, window, args);
    });
    registerProcProvider("updateMonitoredResources", [](cLuaGGUIWindow& window, const tList& args, tList&) {
        // The one registration that passes true: here the domains are the table's keys, while add
        // and remove take them from the values.
        changeDomains<&iResourceMonitor::updateResources>("procUpdateMonitoredResources", true, window, args);
    });
    registerProcProvider("startResourceMonitoring", &startMonitor);
    registerProcProvider("stopResourceMonitoring", &stopMonitor);
    registerProcProvider("isResourceMonitorOnline", &isOnline);
    registerProcProvider("getResourceMonitorNotifications", &notifications);
    registerProcProvider("getResourceModifiedCTime", &modifiedTime);
}
