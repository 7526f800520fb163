// Input from the host editor: mouse, wheel and keys become model values or script calls, dropped files go to the
// script's mouseFilesDropped; every handler ends with the end of a pass, which delivers what changed.

#include "dravel/DravelGUI/CallbackContext.h"
#include "dravel/DravelGUI/WindowGuard.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/model/cInstancedCounters.h"
#include "platform/common/model/cScopedPerformanceCounter.h"
#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace {

// At most 240 queued draws a second come from mouse movement.
constexpr double kMouseMoveDrawIntervalMs = 1000.0 / 240.0;

// One handler of the common frame: the signature that heads its trace scope, its context name, the name its
// guard texts use, and its statistics.
struct cEventHandler
{
    cEventHandler(const char* signatureText, const char* contextText, const char* guardText)
        : signature(signatureText), name(contextText), guardName(guardText)
    {}
    const char* signature;
    const char* name;
    const char* guardName;
    QIM::cInstancedCounters counters;
    QIM::cInstancedPerfData perf;
};

cEventHandler gMouseMove("virtual void cLuaGGUIWindow::mouseMove(float, float)", "mouseMove", "mouseMove");
cEventHandler gMouseDown("virtual void cLuaGGUIWindow::mouseDown(PlugWrap::eButton)", "mouseDown", "mouseDown");
cEventHandler gMouseUp("virtual void cLuaGGUIWindow::mouseUp(PlugWrap::eButton)", "mouseUp", "mouseUp");
cEventHandler gMouseWheelMove("virtual void cLuaGGUIWindow::mouseWheelMove(float, float, bool)", "mouseWheelMove",
                              "mouseWheelMove");
cEventHandler gKeyEvent("virtual bool cLuaGGUIWindow::keyEvent(PlugWrap::eKeyEventType, const std::string &)",
                        "keyEvent", "keyPressed");
QIM::cInstancedCounters gFilesDroppedCounters;

std::string caughtText(const char* guardName)
{
    return std::string("cLuaGGUIWindow ") + guardName + " caught exception: ";
}
std::string unknownText(const char* guardName)
{
    return std::string("cLuaGGUIWindow ") + guardName + " caught unknown exception";
}

// The frame of the mouse, wheel and key handlers. While an alert is up the user has not answered yet, and a
// window whose construction stopped before its values were bound has nothing to write: body does not run.
template <typename tBody>
void runInEventFrame(cEventHandler& handler, const Model::pStore& store, int contextId, bool ready, tBody&& body)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", handler.signature);
    QIM::cScopedLoggingContext context(store, handler.counters, contextName(handler.name));
    cCallbackContext callbackContext(handler.name, store, contextId);
    QIM::cScopedPerformanceCounter counter(store, handler.perf, contextName(handler.name));
    if (QIM::alertIsActive() || !ready)
        return;
    runWindowGuarded(caughtText(handler.guardName), unknownText(handler.guardName), body);
}

const char* keyEntry(PlugWrap::eKeyEventType type)
{
    switch (type) {
    case PlugWrap::eKeyDown:
        return "return keyEvent and keyEvent('keyDown')";
    case PlugWrap::eKeyUp:
        return "return keyEvent and keyEvent('keyUp')";
    default:
        return "return keyEvent and keyEvent('keyRepeat')";
    }
}

// Pushes the message handler and mouseFilesDropped, read raw from the globals.
int pushDropCall(lua_State* L, void*)
{
    lua_pushstring(L, "luaErrorFunc");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushstring(L, "mouseFilesDropped");
    lua_rawget(L, LUA_GLOBALSINDEX);
    return 2;
}

int pushPaths(lua_State* L, void* paths)
{
    const std::vector<std::string>& texts = *static_cast<const std::vector<std::string>*>(paths);
    for (size_t i = 0; i < texts.size(); ++i)
        lua_pushlstring(L, texts[i].data(), texts[i].size());
    return static_cast<int>(texts.size());
}

} // namespace

void cLuaGGUIWindow::mouseMove(float x, float y)
{
    runInEventFrame(gMouseMove, fStore, fValues.fCallbackContextId, fValues.fPublished, [&] {
        fValues.fMouseX = x;
        fValues.fMouseY = y;
        const float posChange = x * 1000.0f + 1000.0f + 1000.0f + y;
        fValues.fMousePosChange = posChange;
        const double now = fEventClock ? fEventClock() : juce::Time::getMillisecondCounterHiRes();
        bool skipQueuedDraw = true;
        if (now - fLastMouseMoveTime > kMouseMoveDrawIntervalMs) {
            fLastMouseMoveTime = now;
            skipQueuedDraw = false;
        }
        GUIFinish(skipQueuedDraw);
    });
}

void cLuaGGUIWindow::mouseDown(PlugWrap::eButton button)
{
    mouseButton(button, true);
}

void cLuaGGUIWindow::mouseUp(PlugWrap::eButton button)
{
    mouseButton(button, false);
}

void cLuaGGUIWindow::mouseButton(PlugWrap::eButton button, bool down)
{
    // The middle button belongs to the scripts' own "MMouseDown": no frame, no value, no pass.
    if (button == PlugWrap::eButtonMiddle)
        return;
    runInEventFrame(down ? gMouseDown : gMouseUp, fStore, fValues.fCallbackContextId, fValues.fPublished, [&] {
        const float value = down ? 1.0f : 0.0f;
        if (button == PlugWrap::eButtonLeft)
            fValues.fMouseDown = value;
        else if (button == PlugWrap::eButtonRight)
            fValues.fRMouseDown = value;
        GUIFinish(false);
    });
}

void cLuaGGUIWindow::mouseWheelMove(float deltaX, float deltaY, bool reversed)
{
    runInEventFrame(gMouseWheelMove, fStore, fValues.fCallbackContextId, fValues.fPublished, [&] {
        fValues.fMouseWheelX = static_cast<float>(fValues.fMouseWheelX) + deltaX;
        fValues.fMouseWheelY = static_cast<float>(fValues.fMouseWheelY) + deltaY;
        fValues.fMouseWheelReverse = reversed ? -1.0f : 1.0f;
        GUIFinish(false);
    });
}

bool cLuaGGUIWindow::keyEvent(PlugWrap::eKeyEventType type, const std::string& keyText)
{
    bool handled = false;
    runInEventFrame(gKeyEvent, fStore, fValues.fCallbackContextId, fValues.fPublished,
                    [&] { handled = keyEventBody(type, keyText); });
    return handled;
}

bool cLuaGGUIWindow::keyEventBody(PlugWrap::eKeyEventType type, const std::string& keyText)
{
    if (keyText.empty())
        return false;
    fValues.fKeyEventData = keyText.c_str();
    const Diluculum::LuaValueList results = runLuaEntry(keyEntry(type));
    // Any result but nil or a boolean is the script's fault, reported by the guard.
    const bool handled = !results.empty() && results[0].type() != LUA_TNIL && results[0].asBoolean();
    GUIFinish(false);
    return handled;
}

void cLuaGGUIWindow::filesDropped(const std::vector<std::wstring>& paths)
{
    QIM::cScopedLoggingContext context(fStore, gFilesDroppedCounters, contextName("filesDropped"));
    if (!fLua)
        return;
    // The drop calls into Lua directly: model changes may enter the state only while this call holds it.
    std::optional<cGuardedCall> call;
    if (cNotificationGuard* guard = fLua->getNotificationGuard())
        call.emplace(*guard);
    runWindowGuarded(caughtText("filesDropped"), unknownText("filesDropped"), [&] { filesDroppedBody(paths); });
}

void cLuaGGUIWindow::filesDroppedBody(const std::vector<std::wstring>& paths)
{
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const std::wstring& path : paths)
        texts.push_back(ConvertToUTF8(path));
    {
        lua_State* L = fLua->getLuaState().getState();
        Diluculum::Impl::cStackRestore restore(L);
        if (!Diluculum::Impl::ReserveStack(L, 2 + static_cast<int>(texts.size())))
            QIM_THROW(std::runtime_error("filesDropped: too many files"));
        Diluculum::Impl::ProtectedCall(L, &pushDropCall, nullptr);
        if (lua_isnil(L, -1))
            return;
        const int handler = lua_gettop(L) - 1;
        Diluculum::Impl::ProtectedCall(L, &pushPaths, &texts);
        if (const int status = lua_pcall(L, static_cast<int>(texts.size()), 0, handler))
            Diluculum::Impl::ThrowOnLuaError(L, status);
    }
    GUIFinish(false);
}
