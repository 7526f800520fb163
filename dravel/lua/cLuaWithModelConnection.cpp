#include "dravel/lua/cLuaWithModelConnection.h"

#include "dravel/lua/LuaCallstack.h"
#include "dravel/lua/LuaGlobalFunctions.h"
#include "dravel/lua/LuaTraceIndents.h"
#include "dravel/lua/TableResourceSeal.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/ProtectedCall.h"
#include "platform/kits/marshal/Marshal.h"

#include <mutex>
#include <stdexcept>

DILUCULUM_CLASS(cLuaWithModelConnection, LUA_WITH_MODEL_METHODS)

namespace {

constexpr const char* kBaseScript = "BaseSystem.lua";
constexpr int kMainHandleListeners = 20000;

// Read once per process; a failed read leaves it unread, so the next connection tries again.
struct cBaseScriptCache
{
    std::mutex mutex;
    bool read = false; // guarded by mutex
    std::string text;  // guarded by mutex until read is set, then constant
};

cBaseScriptCache& gBaseScript()
{
    static cBaseScriptCache sCache;
    return sCache;
}

const std::string& baseScriptText()
{
    cBaseScriptCache& cache = gBaseScript();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.read) {
        pDravelGlobals globals = getDravelGlobals();
        const char* domain = globals->resourceExists("app", kBaseScript, true) ? "app" : "luasystem";
        std::string text;
        globals->getTextResource(domain, kBaseScript, true, text, false);
        cache.text = std::move(text);
        cache.read = true;
    }
    return cache.text;
}

void logLuaError(const char* what)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "LuaError: %s", what);
    QIM::traceStack();
}

// Runs deliver as a guarded call; its failures leave as the bridge's errors, after the Lua call stack.
template <class F> int deliverGuarded(cNotificationGuard& guard, lua_State* L, const char* name, F&& deliver)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", name);
    cGuardedCall guarded(guard);
    try {
        return deliver();
    } catch (const std::exception& e) {
        traceCallStack(L);
        QIM_THROW(Diluculum::LuaError(e.what()));
    } catch (...) {
        traceCallStack(L);
        QIM_THROW(std::runtime_error(std::string("Lua ") + name + " exception (...)"));
    }
}

struct cChangeCall
{
    int handlerNameRef;
    int functionNameRef;
    int userId;
};

// Pushes the message handler, luaModelChange and the user id in one protected call: delivering a change
// runs with C++ objects alive. The names come interned from the registry: hashing them for every change cost
// more than the call itself.
int pushChangeCall(lua_State* L, void* context)
{
    const auto& call = *static_cast<const cChangeCall*>(context);
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.handlerNameRef);
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_rawgeti(L, LUA_REGISTRYINDEX, call.functionNameRef);
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushnumber(L, call.userId);
    return 3;
}

// Whether a Lua or native function is running on the state: with none, the state runs its base frame, whose
// reserved room stays while the stack is not raised (collections shrink a stack only down to twice its frames'
// reserved tops).
bool atBaseFrame(lua_State* L)
{
    lua_Debug frame;
    return lua_getstack(L, 0, &frame) == 0;
}

// Keeps the room for a change call reserved at the base frame while a batch of changes is delivered, so that each
// change is pushed without a protected call of its own; restores the enclosing batch's room.
class cChangeCallRoom
{
public:
    cChangeCallRoom(lua_State* L, int& roomTop) : fRoomTop(roomTop), fEnclosing(roomTop)
    {
        fRoomTop = -1;
        if (atBaseFrame(L) && Diluculum::Impl::ReserveStack(L, kChangeCallSlots))
            fRoomTop = lua_gettop(L);
    }
    ~cChangeCallRoom() { fRoomTop = fEnclosing; }
    cChangeCallRoom(const cChangeCallRoom&) = delete;
    cChangeCallRoom& operator=(const cChangeCallRoom&) = delete;

    // The handler, luaModelChange and the user id.
    static constexpr int kChangeCallSlots = 3;

private:
    int& fRoomTop;
    const int fEnclosing;
};

int referenceChangeCallNames(lua_State* L, void* context)
{
    auto& call = *static_cast<cChangeCall*>(context);
    lua_pushstring(L, "luaErrorFunc");
    call.handlerNameRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "luaModelChange");
    call.functionNameRef = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

} // namespace

void installLuaErrorLogger()
{
    Diluculum::setLuaErrorLogger(&logLuaError);
}

std::shared_ptr<iLuaWithModel> LuaWithModel_createInstance(std::shared_ptr<Model::iStore> store,
                                                           std::shared_ptr<iDravelGlobals> globals,
                                                           iHardCodedLuaListener* listener, bool withCustomObserver,
                                                           bool openStandardLibraries)
{
    installLuaErrorLogger();
    return std::make_shared<cLuaWithModelConnection>(std::move(store), std::move(globals), listener, withCustomObserver,
                                                     openStandardLibraries);
}

cLuaWithModelConnection::cLuaWithModelConnection(std::shared_ptr<Model::iStore> store,
                                                 std::shared_ptr<iDravelGlobals> globals,
                                                 iHardCodedLuaListener* listener, bool withCustomObserver,
                                                 bool openStandardLibraries)
    : fStore(std::move(store)), fGlobals(std::move(globals)), fListener(listener)
{
    if (withCustomObserver)
        fCustomObserverHandle = fStore->createObserverHandle(this, false, -1);
    fObserverHandle = fStore->createObserverHandle(this, false, kMainHandleListeners);
    fLuaState = std::make_shared<Diluculum::LuaState>(openStandardLibraries);
    lua_State* L = fLuaState->getState();
    try {
        Marshal::open(L);
        QIM::registerLuaGlobalFunctions(L, fStore.get());
        if (openStandardLibraries)
            QIM::registerTableResourceLoading(L);
        resetLuaTraceIndent(L);
        registerThis();
        fModelSync.init(fStore);
        runBaseScript();
    } catch (...) {
        // The destructor does not run for a failed construction.
        eraseLuaTraceIndent(L);
        throw;
    }
}

cLuaWithModelConnection::~cLuaWithModelConnection()
{
    if (fLuaState)
        eraseLuaTraceIndent(fLuaState->getState());
}

void cLuaWithModelConnection::registerThis()
{
    lua_State* L = fLuaState->getState();
    Diluculum_Register_Class__cLuaWithModelConnection(L, "cLuaWithModelConnection");
    Diluculum::Impl::cStackRestore restore(L);
    lua_pushstring(L, "cpp");
    Diluculum_Push_Object__cLuaWithModelConnection(L, this, false);
    lua_rawset(L, LUA_GLOBALSINDEX);
    cChangeCall names{};
    Diluculum::Impl::ProtectedCall(L, &referenceChangeCallNames, &names);
    fHandlerNameRef = names.handlerNameRef;
    fChangeFunctionNameRef = names.functionNameRef;
}

void cLuaWithModelConnection::runBaseScript()
{
    const std::string& text = baseScriptText();
    const std::string chunkName = fGlobals->getFullPath("luasystem", kBaseScript, true);
    doString(text, chunkName, false, std::string());
}

Diluculum::LuaState& cLuaWithModelConnection::getLuaState()
{
    if (!fLuaState)
        QIM_THROW(std::logic_error("The connection has no Lua state."));
    return *fLuaState;
}

Diluculum::LuaValueList cLuaWithModelConnection::doString(const std::string& code, const std::string& chunkName, bool,
                                                          const std::string& errorFunctionName)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual Diluculum::LuaValueList cLuaWithModelConnection::doString(const std::string &, const "
                "std::string &, bool, const std::string &)");
    QIM::cScopeTrace chunkScope(!chunkName.empty(), QIM::INFO);
    chunkScope("doString: %s", chunkName.c_str());
    lua_State* L = getLuaState().getState();
    cGuardedCall guarded(fNotificationGuard);
    try {
        return fLuaState->doString(code, chunkName, errorFunctionName);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        QIM::trace(QIM::ERROR, "Lua doString exception: %s", text.c_str());
        traceCallStack(L);
        QIM_THROW(std::runtime_error("Lua doString exception: " + text));
    } catch (...) {
        QIM::trace(QIM::ERROR, "%s", "Lua doString unknown exception");
        traceCallStack(L);
        QIM_THROW(std::runtime_error("Lua doString unknown exception"));
    }
}

bool cLuaWithModelConnection::doResource(const char* domain, const std::string& path, bool flat, bool passThrough,
                                         const std::string& errorFunctionName)
{
    if (!fGlobals->resourceExists(domain, path.c_str(), flat))
        return false;
    std::string text;
    fGlobals->getTextResource(domain, path.c_str(), flat, text, true);
    const std::string chunkName = fGlobals->getFullPath(domain, path.c_str(), flat);
    doString(text, chunkName, passThrough, errorFunctionName);
    return true;
}

void cLuaWithModelConnection::callFunction(const char* name)
{
    lua_State* L = getLuaState().getState();
    Diluculum::Impl::cStackRestore restore(L);
    Diluculum::Impl::PushRawGlobal(L, name);
    if (const int status = lua_pcall(L, 0, 0, 0))
        Diluculum::Impl::ThrowOnLuaError(L, status);
}

int cLuaWithModelConnection::sendCustomNotifications()
{
    return deliverGuarded(fNotificationGuard, fLuaState->getState(), "sendCustomNotifications", [&] {
        const cChangeCallRoom room(fLuaState->getState(), fChangeCallRoomTop);
        return fCustomObserverHandle ? fStore->processNotifications(fCustomObserverHandle) : 0;
    });
}

int cLuaWithModelConnection::sendNotifications(int stepNoise, float rate)
{
    return deliverGuarded(fNotificationGuard, fLuaState->getState(), "sendNotifications", [&] {
        fModelSync.doSync(rate, (stepNoise & 0xFF) != 0);
        const cChangeCallRoom room(fLuaState->getState(), fChangeCallRoomTop);
        return fStore->processNotifications(fObserverHandle);
    });
}

void cLuaWithModelConnection::objectChanged(int id, int userId)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    if (gLogUtilsTraceVerbose) {
        // Reading the name takes the store's lock: only for the trace.
        const char* name = fStore->getName(id);
        scope("lua objectChanged(%s)", name ? name : "(null)");
    }
    if (!fNotificationGuard.isOpenOnThisThread()) {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "was blocked: %d", userId);
        return;
    }
    // Often reached from a native function (a script's fastModelSet, flushModelSync) with the store's locks
    // held: no Lua error may pass through here.
    lua_State* L = fLuaState->getState();
    Diluculum::Impl::cStackRestore restore(L);
    cChangeCall call{fHandlerNameRef, fChangeFunctionNameRef, userId};
    if (lua_gettop(L) == fChangeCallRoomTop && atBaseFrame(L))
        pushChangeCall(L, &call); // nothing allocates: the room is reserved
    else
        Diluculum::Impl::ProtectedCall(L, &pushChangeCall, &call);
    const int handler = lua_gettop(L) - 2;
    if (const int status = lua_pcall(L, 1, 0, handler))
        Diluculum::Impl::ThrowOnLuaError(L, status);
}
