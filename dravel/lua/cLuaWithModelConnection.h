#pragma once
// The connection of one scripted owner: its Lua state, bound to the owner's model store and to the framework
// globals, published to the scripts as the global object cpp. Made by LuaWithModel_createInstance and held by
// the owner through iLuaWithModel; all its Lua runs on the thread the owner calls it from.

#include "dravel/lua/cModelSync.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaClass.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <memory>
#include <string>

// The Lua methods of cpp, in the order of the class's method table.
#define LUA_WITH_MODEL_METHODS(M, C)                                                                                   \
    M(C, getRawDataState)                                                                                              \
    M(C, setRawDataState)                                                                                              \
    M(C, proc)                                                                                                         \
    M(C, objectExists)                                                                                                 \
    M(C, nameToId)                                                                                                     \
    M(C, getName)                                                                                                      \
    M(C, scanDomain)                                                                                                   \
    M(C, onChangeHook)                                                                                                 \
    M(C, onChangeUnhook)                                                                                               \
    M(C, create, setOrCreate)                                                                                          \
    M(C, createMeta)                                                                                                   \
    M(C, luaThrow)                                                                                                     \
    M(C, getParamSet)                                                                                                  \
    M(C, trace)                                                                                                        \
    M(C, traceV)                                                                                                       \
    M(C, traceE)                                                                                                       \
    M(C, traceEnable)                                                                                                  \
    M(C, truncToFloat)                                                                                                 \
    M(C, luaDebugHookEnable)                                                                                           \
    M(C, debug)                                                                                                        \
    M(C, alert)                                                                                                        \
    M(C, setAssertThrows)                                                                                              \
    M(C, flushModelSync)                                                                                               \
    M(C, flushCustomObserver)                                                                                          \
    M(C, createRelationSpecParam)                                                                                      \
    M(C, getFlatFileList)                                                                                              \
    M(C, getRawResource)                                                                                               \
    M(C, getTextResource)                                                                                              \
    M(C, getFullPath)                                                                                                  \
    M(C, saveTextResource)                                                                                             \
    M(C, saveTableResource)                                                                                            \
    M(C, removeResource)                                                                                               \
    M(C, resourceExists)                                                                                               \
    M(C, getResourceSize)                                                                                              \
    M(C, getResourceModifiedTime)                                                                                      \
    M(C, getResourceHash)                                                                                              \
    M(C, modelDebugDump)                                                                                               \
    M(C, getModelObjectCount)                                                                                          \
    M(C, hasRestarted)

class cLuaWithModelConnection : public iLuaWithModel, public Model::iObserver
{
public:
    // Bound to nothing: what the class entry "new" makes. Its methods raise a Lua error once their arguments are
    // checked.
    cLuaWithModelConnection() = default;
    // Runs the whole construction, the base script included; any failure leaves through the exception.
    cLuaWithModelConnection(std::shared_ptr<Model::iStore> store, std::shared_ptr<iDravelGlobals> globals,
                            iHardCodedLuaListener* listener, bool withCustomObserver, bool openStandardLibraries);
    ~cLuaWithModelConnection() override;
    cLuaWithModelConnection(const cLuaWithModelConnection&) = delete;
    cLuaWithModelConnection& operator=(const cLuaWithModelConnection&) = delete;

    int sendCustomNotifications() override;
    int sendNotifications(int stepNoise, float rate) override;
    void callFunction(const char* name) override;
    Diluculum::LuaValueList doString(const std::string& code, const std::string& chunkName, bool unused,
                                     const std::string& errorFunctionName) override;
    bool doResource(const char* domain, const std::string& path, bool flat, bool passThrough,
                    const std::string& errorFunctionName) override;
    Diluculum::LuaState& getLuaState() override;
    cNotificationGuard* getNotificationGuard() override { return &fNotificationGuard; }

    void objectChanged(int id, int userId) override;

#define LUA_WITH_MODEL_DECLARE_METHOD(C, Method, ...)                                                                  \
    Diluculum::LuaValueList DILUCULUM_NATIVE_METHOD(Method, __VA_ARGS__)(const Diluculum::LuaValueList& params);
    LUA_WITH_MODEL_METHODS(LUA_WITH_MODEL_DECLARE_METHOD, cLuaWithModelConnection)
#undef LUA_WITH_MODEL_DECLARE_METHOD

    // Sets the state's debug hook from the three switches: the profiler before the call trace and the call-stack
    // recording; with both of those on, only the call stack is recorded.
    void installDebugHooks();
    // The profile report of this connection's state; clears the state's per-function counts.
    std::string buildProfileReport();

    static void luaProfiler(lua_State* L, lua_Debug* ar);
    static void luaDebugCallbackBoth(lua_State* L, lua_Debug* ar);
    static void luaDebugCallbackTrace(lua_State* L, lua_Debug* ar);
    static void luaDebugCallbackCallstack(lua_State* L, lua_Debug* ar);

private:
    void registerThis();
    void runBaseScript();

    // Writes the state's recorded call stack, then throws a LuaError with text by the traced throw.
    [[noreturn]] void raise(const std::string& text);
    // The Lua state, or a raised error for an object made by "new".
    lua_State* luaState();
    // The store, or a raised error for an object made by "new".
    Model::iStore& store();
    std::shared_ptr<Model::iStore>& storePointer();
    // The id of name, else a raised error "<method>() no such param <name>".
    int existingId(const char* method, const std::string& name);
    // 0 <= id < the store's object count, else a raised error naming the method.
    void checkId(const char* method, long long id);
    // getRawResource (raw) and getTextResource.
    Diluculum::LuaValueList readResource(const Diluculum::LuaValueList& params, const char* method, bool raw);
    // The handle the hooks of object id go to.
    const std::shared_ptr<Model::iObserverHandle>& handleFor(int id);

    // Set at construction; afterwards used only by the thread that runs this connection's Lua, except fStore
    // and fNotificationGuard, which the writing threads of direct listeners reach through objectChanged.
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<iDravelGlobals> fGlobals;
    std::shared_ptr<Model::iObserverHandle> fCustomObserverHandle;
    std::shared_ptr<Model::iObserverHandle> fObserverHandle;
    std::shared_ptr<Diluculum::LuaState> fLuaState;
    iHardCodedLuaListener* fListener = nullptr;
    cModelSync fModelSync;
    // The debug hooks asked for by the scripts: call-stack recording, call tracing, profiler.
    bool fCallstackHookOn = false;
    bool fTraceHookOn = false;
    bool fProfilerOn = false;
    // Registry references of the interned names "luaErrorFunc" and "luaModelChange".
    int fHandlerNameRef = LUA_NOREF;
    int fChangeFunctionNameRef = LUA_NOREF;
    // The stack top at which the base frame has room reserved for a change call; -1 outside a batch.
    int fChangeCallRoomTop = -1;
    cNotificationGuard fNotificationGuard;
};

DILUCULUM_DECLARE_CLASS(cLuaWithModelConnection)

// Reports every constructed Diluculum::LuaError to the log: "LuaError: %s" at INFO when info or verbose tracing
// is on, then the native call stack. Installed by the first connection of the process.
void installLuaErrorLogger();
