// The small procs registered as functions: they forward to the window, its host view, its instance, the
// framework globals, the application or the trace facility.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelInstance/TraceTextLines.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/X11Display.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace {

using tInlineBody = void (*)(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&);

// Room for any display text the scripts show; longer texts are cut.
constexpr size_t kFormattedValueSize = 256;

// Tells whether an X connection exists at the moment of the call. The shared display pointer is
// read under its lock, which is released on return, so the answer is a snapshot and not a hold on
// the display.
bool hasDisplay()
{
    std::lock_guard<std::mutex> lock(QIM::Linux::x11DisplayLock());
    return QIM::Linux::x11Display() != nullptr;
}

// Script integers can be wider than int. A plain cast would wrap 3000000000 to -1294967296; the
// clamp gives INT_MAX, 2147483647, and so keeps the sign and the order of the values.
int clampToInt(lua_Integer value)
{
    return static_cast<int>(std::clamp<lua_Integer>(value, INT_MIN, INT_MAX));
}

} // namespace

// Befriended by the window: the bodies reach its host view, instance and model cache.
struct cInlineProcs
{
    static void idle(cLuaGGUIWindow& w, const Diluculum::LuaValueList&, Diluculum::LuaValueList&) { w.idle(); }

    // The float parameter of argument 1, read from the store on its next use.
    static Model::cFloatParam& freshParam(cLuaGGUIWindow& w, const Diluculum::LuaValueList& args)
    {
        const std::string& name = procArgument(args, 1).asString();
        // A window without a model cache fails with an error the script can see instead of
        // dereferencing an empty pointer.
        if (!w.fModelCache)
            QIM_THROW(std::runtime_error("cCache::get: invalid id"));
        Model::cFloatParam& param = *w.fModelCache->get(name.c_str());
        // The window's notifications arrive only with its next flush; a change notification now drops the cached
        // raw and scaled values.
        param.objectChanged(param.id(), -1);
        // The reference leads to the parameter held by the cache, so the invalidation above acts
        // on the same object that the window's other users of the cache read.
        return param;
    }

    // Returns the scaled value of the parameter named in argument 1. Going through freshParam()
    // means that a script which has just set the parameter gets the new value, even though the
    // flush has not run yet.
    static void scaleValue(cLuaGGUIWindow& w, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
    {
        QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
        scope("scaleValue(const LuaValueList& args, LuaValueList& results)");
        Model::cFloatParam& param = freshParam(w, args);
        // Argument 2 is optional and counts as false when left out. The presence test has to come
        // first, because it guards the index into the list.
        const bool display = hasProcArgument(args, 2) && args[2].asBoolean();
        results.push_back(param.getScaled(display));
    }

    static void scaleAndFormatValue(cLuaGGUIWindow& w, const Diluculum::LuaValueList& args,
                                    Diluculum::LuaValueList& results)
    {
        QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
        scope("scaleAndFormatValue(const LuaValueList& args, LuaValueList& results)");
        Model::cFloatParam& param = freshParam(w, args);
        char text[kFormattedValueSize];
        // The raw value is passed, since the meta data does the scaling itself; handing over an
        // already scaled value would scale it twice. The buffer size goes along to bound the text.
        param.metaData().scaleAndFormatValue(text, sizeof(text), param.get());
        results.push_back(std::string(text));
    }

    static void setMouseCursorType(cLuaGGUIWindow& w, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
    {
        // With the host window closed there is no view to set a cursor on. The call then does
        // nothing, and its argument is not looked at either.
        if (w.fHostGUI != nullptr)
            w.fHostGUI->setMouseCursorType(procArgument(args, 1).asString());
    }

    static void grabKeyboardFocus(cLuaGGUIWindow& w, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
    {
        // Focus can be taken only through an open host view. A script that asks before
        // openWindow() or after closeWindow() gets no error, just a trace line when tracing is on.
        if (w.fHostGUI != nullptr)
            w.fHostGUI->grabKeyboardFocusX();
        else if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "WARNING! grabKeyboardFocus called too early, fHostGUI == NULL");
    }

    static void getTextFromClipboard(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
    {
        // Without an X server the toolkit's clipboard has no connection to ask.
        results.push_back(hasDisplay() ? juce::SystemClipboard::getTextFromClipboard().toStdString() : std::string());
    }

    static void createLuaThread(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
    {
        procArgument(args, 1).asString();
    }

    static void quit(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
    {
        // Without an argument the exit code is 0. A code beyond the int range ends at the nearest
        // limit instead of wrapping, so a large non-zero code cannot turn into 0, which would read
        // as success.
        const int code = hasProcArgument(args, 1) ? clampToInt(args[1].asInteger()) : 0;
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "lua quit!!!: %d", code);
        DravelStandalone::quit(code);
    }

    static void getPixelDataSize(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
    {
        // The counter is read atomically because it is shared across the process. As a double it
        // stays exact up to 2 to the power of 53 bytes, far above any real cache size.
        results.push_back(static_cast<double>(s_info_pixeldata_loaded.load()));
    }

    static void purgeResources(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
    {
        // The percentage is only brought into the int range here, not into 0 to 100. The cache it
        // acts on belongs to the framework globals, so the purge is not limited to this window.
        const int percentage = clampToInt(procArgument(args, 1).asInteger());
        getDravelGlobals()->purgeUserResourceCache(percentage);
    }

    static void pushAutomationToHost(cLuaGGUIWindow& w, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
    {
        // A window without an instance has no host to push to, and the call is silently skipped.
        if (w.fInstance != nullptr)
            w.fInstance->pushAutomationToHost();
    }

    static void getWrapperType(cLuaGGUIWindow& w, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
    {
        // The script gets a value in either case, so it need not test for a missing instance.
        results.push_back(w.fInstance != nullptr ? w.fInstance->getWrapperType() : PlugWrap::kWrapperTypeUnknown);
    }

    static void setGeneralErrorMessage(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
    {
        QIM::setGeneralErrorMessage(procArgument(args, 1).asString());
    }

    static void startBigDebugTracing(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&)
    {
        QIM::setTraceHook(&traceTextHook, nullptr);
    }

    static void getHostDescription(cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
    {
        results.push_back(describeHost(juce::PluginHostType()));
    }

    // Exercises the stop path from the inside. Inside a pool job it first asks that very job to
    // exit, so that the check that follows finds a pending request. Outside the pool there is no
    // current job and only the check runs.
    static void testStoppingProc(cLuaGGUIWindow& w, const Diluculum::LuaValueList&, Diluculum::LuaValueList& results)
    {
        if (juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            job->signalJobShouldExit();
        w.fCheckStop.checkAndStop();
        // The script sees this text only if the stop check returned normally.
        results.push_back("unreachable");
    }

    // Maps a registered name to its body with a linear search. That is enough because the search
    // happens at registration; a later call goes straight through the stored function pointer.
    static tInlineBody find(const char* name)
    {
        static const std::pair<const char*, tInlineBody> kBodies[] = {
            {"idle", &idle},
            {"scaleValue", &scaleValue},
            {"scaleAndFormatValue", &scaleAndFormatValue},
            {"setMouseCursorType", &setMouseCursorType},
            {"grabKeyboardFocus", &grabKeyboardFocus},
            {"getTextFromClipboard", &getTextFromClipboard},
            {"CreateLuaThread", &createLuaThread},
            {"quit", &quit},
            {"getPixelDataSize", &getPixelDataSize},
            {"purgeResources", &purgeResources},
            {"pushAutomationToHost", &pushAutomationToHost},
            {"getWrapperType", &getWrapperType},
            {"setGeneralErrorMessage", &setGeneralErrorMessage},
            {"startBigDebugTracing", &startBigDebugTracing},
            {"getHostDescription", &getHostDescription},
            {"testStoppingProc", &testStoppingProc},
        };
        for (const auto& [bodyName, body] : kBodies) {
            // Compares the characters, since equal literals from different places need not share
            // an address.
            if (std::strcmp(bodyName, name) == 0)
                return body;
        }
        // A name without a body is a programming mistake, hence a logic_error raised while
        // registering and not at the first call from a script.
        QIM_THROW(std::logic_error(std::string("no inline proc named ") + name));
    }
};

// Looks the body up before anything is registered, so an unknown name throws and leaves no
// half-made entry behind. The stored closure holds the window's address and must not be called
// after the window is gone.
void cLuaGGUIWindow::registerInlineProc(const char* name, bool canRunInThread)
{
    const tInlineBody body = cInlineProcs::find(name);
    registerProc(
        name,
        [this, body](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
            body(*this, args, results);
        },
        canRunInThread);
}
