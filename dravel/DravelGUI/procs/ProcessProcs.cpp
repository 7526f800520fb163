/*
 * Gives scripts access to processes: launching them, and asking about this one and related ones.
 * Procs read their arguments from index 1 and append their results for the script. The subprocess
 * proc does the most: it turns an options table into a request, runs it to its end while polling
 * the window's stop checker, then turns the outcome into two strings or an exception. The others
 * mostly hand their arguments to the application's globals or helper functions and pass the answer
 * back.
 */
#include "dravel/DravelGUI/procs/ProcessProcs.h"

#include "dravel/DravelGUI/CheckStopExecutor.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/Subprocess.h"
#include "dravel/DravelHTTP/BodyLimit.h"
#include "dravel/DravelInstance/HelperToolFunctions.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/LogUtils.h"

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

// Returns a reference either into args or to fallback, so the fallback must outlive the result.
// Callers pass a static string; a temporary would leave the reference dangling.
const std::string& optionalString(const LuaValueList& args, size_t k, const std::string& fallback)
{
    return hasProcArgument(args, k) ? args[k].asString() : fallback;
}

bool optionalBool(const LuaValueList& args, size_t k)
{
    return hasProcArgument(args, k) && args[k].asBoolean();
}

void procExecute(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    static const std::string kNone;
    const std::string& kind = procArgument(args, 1).asString();
    const std::string& domain = procArgument(args, 2).asString();
    const std::string& path = procArgument(args, 3).asString();
    const std::string& arguments = optionalString(args, 4, kNone);
    const bool asRoot = optionalBool(args, 5);
    const bool flat = optionalBool(args, 6);
    const std::string& executableName = optionalString(args, 7, kNone);
    // The order differs from the script's: flat is argument 6 there but goes fourth here, ahead of
    // arguments and asRoot.
    results.push_back(getDravelGlobals()->execute(kind.c_str(), domain.c_str(), path.c_str(), flat, arguments.c_str(),
                                                  asRoot, executableName.c_str()));
}

// Fields left out keep the request's defaults, and checkExitCode keeps whatever the caller set
// beforehand. A field that is present with the wrong type throws.
cSubprocessRequest readSubprocessOptions(const LuaValue& options, bool& checkExitCode)
{
    // Called only for its type check: it throws when options is not a table, before any field is
    // looked up.
    options.asTable();
    cSubprocessRequest request;
    if (const LuaValue& v = options["command"]; v.type() != LUA_TNIL)
        request.fCommand = v.asString();
    if (const LuaValue& v = options["searchPath"]; v.type() != LUA_TNIL)
        request.fSearchPath = v.asBoolean();
    if (const LuaValue& v = options["checkExitCode"]; v.type() != LUA_TNIL)
        checkExitCode = v.asBoolean();
    if (const LuaValue& v = options["stdin"]; v.type() != LUA_TNIL)
        request.fInput = v.asString();
    if (const LuaValue& v = options["args"]; v.type() != LUA_TNIL) {
        v.asTable();
        // Reads keys 1, 2, 3 and so on up to the first gap, which keeps the arguments in order. A
        // table with keys 1, 2 and 4 yields two arguments, and one without key 1 yields none.
        for (int key = 1;; ++key) {
            const LuaValue& arg = v[LuaValue(key)];
            if (arg.type() == LUA_TNIL)
                break;
            request.fArgs.push_back(arg.asString());
        }
    }
    return request;
}

void procRunSubprocess(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    // Checking is the default; a script must pass checkExitCode = false to accept a failing
    // command.
    bool checkExitCode = true;
    const cSubprocessRequest request = readSubprocessOptions(procArgument(args, 1), checkExitCode);
    cCheckStopExecutor& stop = window.stopChecker();
    // The stop arrives as an exception, but the runner takes a yes or no. Returning true lets it
    // finish its own work and report fStopped, instead of being unwound halfway.
    const cSubprocessOutcome outcome = runSubprocessToEnd(request, [&stop] {
        try {
            stop.checkAndStop();
            return false;
        } catch (const cCheckStopExecutor::xStopExecutor&) {
            return true;
        }
    });
    // Raises the stop again now that the runner has returned. It has to precede the exit code
    // test, or a stopped command could be reported as a failed one.
    if (outcome.fStopped)
        QIM_THROW(cCheckStopExecutor::xStopExecutor());
    // Cut output is logged but is not an error: the script still receives the shortened text.
    if (outcome.fOutputCut || outcome.fErrorCut)
        QIM::trace(QIM::ERROR, "runSubprocess: %s of %s cut after %zu bytes",
                   outcome.fOutputCut ? (outcome.fErrorCut ? "standard output and error" : "standard output")
                                      : "standard error",
                   request.fCommand.c_str(), kMaxBodyInMemory);
    // The error text travels in the message because a throw leaves the script without results.
    // When checking is off, the script gets both texts but not the exit code.
    if (checkExitCode && outcome.fExitCode != 0)
        QIM_THROW(std::runtime_error("Subprocess returned exit code " + std::to_string(outcome.fExitCode) +
                                     ", with stderr: " + outcome.fError));
    results.push_back(outcome.fOutput);
    results.push_back(outcome.fError);
}

void procGetCommandLineArgs(cLuaGGUIWindow&, const LuaValueList&, LuaValueList& results)
{
    LuaValueMap table;
    // Incremented before use, so the first argument lands at key 1, as Lua lists expect.
    int key = 0;
    for (std::string& arg : DravelStandalone::getCommandLineArgs())
        table[LuaValue(++key)] = LuaValue(std::move(arg));
    results.push_back(LuaValue(std::move(table)));
}

void procGetUserAndGroupIDString(cLuaGGUIWindow&, const LuaValueList&, LuaValueList& results)
{
    // Built on the first call and kept for the life of the process. These are the real ids, not
    // the effective ones, joined as in "1000:1000".
    static const std::string ids = std::to_string(getuid()) + ":" + std::to_string(getgid());
    results.push_back(ids);
}

void procStartHelperViaHelperTool(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string& appPath = procArgument(args, 1).asString();
    const std::string& commandLine = procArgument(args, 2).asString();
    results.push_back(HelperToolFunctions::startTandrelHelperViaHelperTool(appPath.c_str(), commandLine.c_str()));
}

} // namespace

void registerProcessProcs()
{
    registerProcProvider("execute", &procExecute);
    registerProcProvider("runSubprocess", &procRunSubprocess);
    registerProcProvider("getCommandLineArgs", &procGetCommandLineArgs);
    // The procs written as lambdas here take no arguments and push a single value.
    registerProcProvider("getCommandLineArgsAsString", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList& r) {
        r.push_back(DravelStandalone::getCommandLine());
    });
    registerProcProvider("isRunningInRootDaemon", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList& r) {
        r.push_back(DravelStandalone::isRunningInRootDaemon());
    });
    registerProcProvider("getUserAndGroupIDString", &procGetUserAndGroupIDString);
    registerProcProvider("isAnyInstallProductRunning", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList& r) {
        r.push_back(getDravelGlobals()->isAnyInstallProductRunning());
    });
    registerProcProvider("isMainAppRunning", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList& r) {
        r.push_back(getDravelGlobals()->isInstallProcessRunning(DravelStandalone::getMainAppLockId()));
    });
    registerProcProvider("getInstallLockId", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList& r) {
        r.push_back(getDravelGlobals()->getInstallProcessIndex());
    });
    registerProcProvider("startHelperViaHelperTool", &procStartHelperViaHelperTool);
}
