/*
 * Lets scripts hold named mutexes and resource locks beyond the call that took them. The holder
 * objects stay in tables of the window, mutexes in its own and resource locks in the per-window
 * proc state, and unlocking means erasing the entry and with it the window's share in the holder.
 * Names flagged for release are also noted in the window's globalLocks, so both places have to be
 * kept in step.
 */
#include "dravel/DravelGUI/procs/LockProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "platform/common/LogUtils.h"

#include <string>

namespace {

using Diluculum::LuaValueList;

const char* text(bool value)
{
    return value ? "true" : "false";
}

// The flag is read before the mutex is taken, so that a wrong flag leaves nothing held.
bool autoRelease(const LuaValueList& args)
{
    return hasProcArgument(args, 2) && args[2].asBoolean();
}

// Moving the holder into the table is what keeps the mutex held after the proc returns. An earlier
// holder under the same name is replaced.
void hold(cLuaGGUIWindow& window, const std::string& name, bool release, std::shared_ptr<VemiThreads::MutexLock> holder)
{
    window.mutexLocks()[name] = std::move(holder);
    if (release)
        window.globalLocks().insert(name);
}

void procLockMutex(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    const std::string& name = procArgument(args, 1).asString();
    const bool release = autoRelease(args);
    hold(window, name, release, getDravelGlobals()->lockMutex(name, false));
}

void procTryLockMutex(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string& name = procArgument(args, 1).asString();
    const bool release = autoRelease(args);
    // A name this window already holds gives false without asking the globals: a second
    // "tryLockMutex" fails until "unlockMutex" has run.
    if (window.mutexLocks().count(name)) {
        results.push_back(false);
        return;
    }
    auto holder = getDravelGlobals()->lockMutex(name, true);
    // Noted before the move, which leaves holder empty.
    const bool taken = holder != nullptr;
    if (taken)
        hold(window, name, release, std::move(holder));
    results.push_back(taken);
}

// Erasing a name that is not held does nothing, so a repeated unlock has no effect.
void procUnlockMutex(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    const std::string& name = procArgument(args, 1).asString();
    window.mutexLocks().erase(name);
    window.globalLocks().erase(name);
}

// Lock and unlock must build the same key: "user" and "a.wav" give "user__a.wav".
std::string resourceKey(const LuaValueList& args)
{
    return procArgument(args, 1).asString() + "__" + procArgument(args, 2).asString();
}

// Locks are not counted: a resource this window already holds gives true at once, and one unlock
// ends it however often it was locked.
void procLockResource(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string key = resourceKey(args);
    auto& held = cGUIProcsState::of(window).systemTables().resourceLocks();
    if (!held.count(key)) {
        const int timeout = hasProcArgument(args, 3) ? procIntArgument(args, 3) : 0;
        // Plain indexing is enough, as resourceKey has already read both arguments.
        pResourceLock lock =
            getDravelGlobals()->lockResource(args[1].asString().c_str(), args[2].asString().c_str(), false, timeout);
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "procLockResource lock: %s: %s", key.c_str(), text(lock != nullptr));
        // A null lock must stay out of the table, because the count below would report its entry
        // as held.
        if (lock)
            held[key] = std::move(lock);
    }
    const bool holds = held.count(key) > 0;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procLockResource: %s: %s", key.c_str(), text(holds));
    results.push_back(holds);
}

void procUnlockResource(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    const std::string key = resourceKey(args);
    cGUIProcsState::of(window).systemTables().resourceLocks().erase(key);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procUnlockResource: %s", key.c_str());
}

// Asks the globals and not this window's table, so the answer does not depend on who called
// "lockResource" here.
void procIsResourceLocked(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& path = procArgument(args, 2).asString();
    const bool locked = getDravelGlobals()->isResourceLocked(domain.c_str(), path.c_str(), false);
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procIsResourceLocked: %s__%s: %s", domain.c_str(), path.c_str(), text(locked));
    results.push_back(locked);
}

} // namespace

void registerLockProcs()
{
    registerProcProvider("lockMutex", &procLockMutex);
    registerProcProvider("tryLockMutex", &procTryLockMutex);
    registerProcProvider("unlockMutex", &procUnlockMutex);
    registerProcProvider("lockResource", &procLockResource);
    registerProcProvider("unlockResource", &procUnlockResource);
    registerProcProvider("isResourceLocked", &procIsResourceLocked);
}
