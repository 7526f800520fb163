#pragma once
// A Lua 5.1 state bound to a model store and to the framework globals. Each scripted owner (instance core, GUI
// window, audio engine, Lua MIDI block) holds one, runs its scripts through it and delivers the store's queued
// changes into the Lua function luaModelChange once per idle or flush.

#include "platform/kits/Diluculum/LuaValue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <pthread.h>

namespace Diluculum {
class LuaState;
}
namespace Model {
class iStore;
}
class iDravelGlobals;

// The owner of a Lua state, answering the script's cpp:proc(name, ...). args is the whole argument list of the
// call (its first element is the name, or the job table of "runProc"); results arrives empty. Failures throw.
class iHardCodedLuaListener
{
public:
    virtual void proc(const std::string& name, const Diluculum::LuaValueList& args,
                      Diluculum::LuaValueList& results) = 0;

protected:
    ~iHardCodedLuaListener() = default;
};

// Open guarded calls of a connection and the thread that opened the outermost. Model changes enter Lua only while
// a guarded call is open on that thread; notifications of direct listeners arrive on writing threads, which read
// both fields, hence the atomics.
class cNotificationGuard
{
public:
    void enter() noexcept
    {
        if (fDepth.load(std::memory_order_relaxed) == 0)
            fOwnerThread.store(pthread_self(), std::memory_order_relaxed);
        fDepth.fetch_add(1, std::memory_order_release);
    }
    void leave() noexcept { fDepth.fetch_sub(1, std::memory_order_release); }

    // True on the owner thread inside a guarded call. Another thread may see a stale owner, but never its own
    // identity unless it opened the call itself.
    bool isOpenOnThisThread() const noexcept
    {
        return fDepth.load(std::memory_order_acquire) > 0 &&
               pthread_equal(fOwnerThread.load(std::memory_order_relaxed), pthread_self());
    }
    int32_t depth() const noexcept { return fDepth.load(std::memory_order_acquire); }

private:
    // Both written only by the thread that runs the connection's Lua.
    std::atomic<int32_t> fDepth{0};
    // Never cleared: the depth says whether it counts.
    std::atomic<pthread_t> fOwnerThread{};
};

// Holds a guarded call open for its scope, also when the scope ends by an exception.
class cGuardedCall
{
public:
    explicit cGuardedCall(cNotificationGuard& guard) noexcept : fGuard(guard) { fGuard.enter(); }
    ~cGuardedCall() { fGuard.leave(); }
    cGuardedCall(const cGuardedCall&) = delete;
    cGuardedCall& operator=(const cGuardedCall&) = delete;

private:
    cNotificationGuard& fGuard;
};

class iLuaWithModel
{
public:
    // Delivers the custom observer handle's queued changes (0 without that handle); returns how many.
    virtual int sendCustomNotifications() = 0;
    // Runs the model sync (only the low byte of stepNoise counts), then delivers the main handle's queued changes;
    // returns how many.
    virtual int sendNotifications(int stepNoise, float rate) = 0;
    // Calls the global function name without arguments; its results are dropped.
    virtual void callFunction(const char* name) = 0;
    // Runs code as a chunk named chunkName (the code itself when empty), with the global errorFunctionName as
    // message handler when it is not empty.
    virtual Diluculum::LuaValueList doString(const std::string& code, const std::string& chunkName, bool unused,
                                             const std::string& errorFunctionName) = 0;
    // Runs the script resource; false, doing nothing, when it does not exist.
    virtual bool doResource(const char* domain, const std::string& path, bool flat, bool passThrough,
                            const std::string& errorFunctionName) = 0;
    virtual Diluculum::LuaState& getLuaState() = 0;
    virtual cNotificationGuard* getNotificationGuard() = 0;
    virtual ~iLuaWithModel() = default;
};

// A new connection: the state with marshal, the global functions, cpp and the model sync, after the base script
// "BaseSystem.lua" has run in it. listener may be null; the connection never owns it.
std::shared_ptr<iLuaWithModel> LuaWithModel_createInstance(std::shared_ptr<Model::iStore> store,
                                                           std::shared_ptr<iDravelGlobals> globals,
                                                           iHardCodedLuaListener* listener, bool withCustomObserver,
                                                           bool openStandardLibraries);
