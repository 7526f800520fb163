/*
 * Offers scripts two ways to send HTTP: a single call that carries the whole request and retries
 * it, and a curl handle built up over several calls. A handle is a plain number for the script;
 * the bridge behind it sits in the window's table, is changed by any number of option calls and is
 * taken out by the perform, so a number serves one transfer. The two digest procs read resources
 * through the globals and share nothing with the handles.
 */
#include "dravel/DravelGUI/procs/HttpProcs.h"

#include "dravel/DravelGUI/CheckStopExecutor.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/DravelHTTP/CurlDebugRedaction.h"
#include "dravel/DravelHTTP/iCurlBridge.h"
#include "dravel/DravelHTTP/iDravelHTTP.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;

// The curl procs' and the digest's arguments: a missing one is the bounds-checked access's std::out_of_range
// "vector", the text scripts know from these procs.
const LuaValue& requiredArgument(const LuaValueList& args, size_t k)
{
    // The size counts index 0 too: with a list of three, k may be 1 or 2.
    if (k >= args.size())
        throw std::out_of_range("vector");
    return args[k];
}

// Handles travel through Lua as floating-point numbers; 3.0 is turned back into the table key 3.
int64_t handleNumber(const LuaValue& value)
{
    return Diluculum::truncateToInteger(value.asNumber());
}

// As "sendToNamedPipe": a stop request is seen within one step of a wait.
constexpr std::chrono::milliseconds kWaitStep(50);

// Turns the checker's stop exception into a plain answer, so a caller can leave its loop and still
// push results. Other exceptions pass through.
bool stopRequested(cLuaGGUIWindow& window)
{
    try {
        window.stopChecker().checkAndStop();
        return false;
    } catch (const cCheckStopExecutor::xStopExecutor&) {
        return true;
    }
}

// Waits seconds in short steps; true when a stop request of the job ended the wait.
bool waitUnlessStopped(cLuaGGUIWindow& window, int seconds)
{
    // A fixed end on the steady clock: sleeps that overrun do not add up, and a change of the
    // system time neither shortens nor stretches the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The stop is tested before the time, so a pending stop is reported even for a wait of 0
    // seconds.
    while (!stopRequested(window)) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        // Sleeps the rest if it is shorter than a step: 120 ms left give about 50, 50 and 20 ms.
        // The explicit type is needed because the two durations differ in unit.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kWaitStep));
    }
    return true;
}

// Only status 0 counts as a failed try. A server's answer such as 404 or 500 ends the loop and
// goes to the script with its text. If a stop request comes before the first try, or tries is
// below 1, the results are 0 and "".
void procHttpRequest(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const std::string url = procArgument(args, 1).asString();
    const int method = httpMethodFromString(procArgument(args, 2).asString());
    tHTTPFields fields;
    for (const auto& [name, value] : procArgument(args, 3).asTable())
        fields.emplace_back(name.asString(), value.asString());
    const std::string token = hasProcArgument(args, 4) ? procArgument(args, 4).asString() : std::string();
    const bool acceptJSON = hasProcArgument(args, 5) && procArgument(args, 5).asBoolean();
    // Left out, these mean one try, no pause between tries and a low-speed time of 30.
    const int tries = hasProcArgument(args, 6) ? procIntArgument(args, 6) : 1;
    const int wait = hasProcArgument(args, 7) ? procIntArgument(args, 7) : 0;
    const int lowSpeedTime = hasProcArgument(args, 8) ? procIntArgument(args, 8) : 30;
    const cHTTPRequest request(url, std::move(fields), method, token, acceptJSON);

    long status = 0;
    std::string response;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        // A stop after a failed try keeps that try's results: status 0 and whatever text it left.
        if (stopRequested(window))
            break;
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "procHttpRequest() %d %s", attempt, redactURLPasswords(url).c_str());
        // Every try sends the request as the script gave it: a request rewrites its URL.
        cHTTPRequest sent = request;
        // Keeps an earlier try's text out of the final result.
        response.clear();
        status = doHttpRequest(response, sent, lowSpeedTime);
        if (status != 0)
            break;
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "doHttpRequest failed: try (%d/%d), rc: %d, r: %s, url: %s", attempt, tries, 0,
                       response.c_str(), redactURLPasswords(sent.fURL).c_str());
        // No pause follows the last try: 3 tries with a wait of 2 pause at most twice, 2 seconds
        // each.
        if (attempt < tries && wait > 0 && waitUnlessStopped(window, wait))
            break;
    }
    results.push_back(LuaValue(status));
    results.push_back(LuaValue(response));
}

void procCurlCreateHandle(cLuaGGUIWindow& window, const LuaValueList&, LuaValueList& results)
{
    std::shared_ptr<iCurlBridge> bridge = createCurlBridge();
    cGUIProcsState& procState = cGUIProcsState::of(window);
    const int64_t number = procState.nextHandle();
    // Has to come before the add: the move leaves bridge null, and the trace would print no
    // address.
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "procCurlCreateHandle: curl is (%lld, %p)", static_cast<long long>(number),
                   static_cast<const void*>(bridge.get()));
    procState.curlHandles().add(number, std::move(bridge));
    results.push_back(LuaValue(number));
}

// Name and value are converted before the handle is looked up, so an exception from a bad argument
// leaves the handle as it was.
void procCurlSetOption(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList&)
{
    const int64_t number = handleNumber(requiredArgument(args, 1));
    const std::string name = requiredArgument(args, 2).asString();
    const LuaValue& value = requiredArgument(args, 3);
    // The Lua type picks the overload: "1" is set as text, 1 as a long. A value that is not a
    // string is read as a number, and its fraction is cut off.
    const bool isText = value.type() == LUA_TSTRING;
    const long integer = isText ? 0L : static_cast<long>(Diluculum::truncateToInteger(value.asNumber()));
    cGUIProcsState::of(window).curlHandles().withHandle(number, [&](iCurlBridge& bridge) {
        if (isText)
            bridge.setOption(name, value.asString());
        else
            bridge.setOption(name, integer);
    });
}

void procCurlPerform(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const int64_t number = handleNumber(requiredArgument(args, 1));
    const LuaValueMap& options = requiredArgument(args, 2).asTable();
    // A key the script left out reads as "", so the setters below run in every case.
    auto option = [&](const char* key) {
        const auto found = options.find(LuaValue(key));
        return found == options.end() ? std::string() : found->second.asString();
    };
    const std::string saveDomain = option("saveDomain");
    const std::string savePath = option("savePath");
    const std::string saveHash = option("saveHash");
    const std::string sendDomain = option("sendDomain");
    const std::string sendPath = option("sendPath");
    const std::string sendHash = option("sendHash");

    // Taken only after the six text options are read, so an exception from one of them leaves the
    // handle in the table. From here on the number is used up, whether or not the transfer
    // succeeds.
    const std::shared_ptr<iCurlBridge> bridge = cGUIProcsState::of(window).curlHandles().take(number);
    bridge->setSaveTarget(saveDomain, savePath);
    bridge->setSaveHash(saveHash);
    bridge->setSendSource(sendDomain, sendPath);
    bridge->setSendHash(sendHash);
    if (const auto headers = options.find(LuaValue("headers")); headers != options.end()) {
        const LuaValueMap& lines = headers->second.asTable();
        // The headers are a list from 1 on, and the first gap ends it: with the keys 1, 2 and 4
        // two lines are added.
        for (int k = 1;; ++k) {
            const auto line = lines.find(LuaValue(k));
            if (line == lines.end())
                break;
            bridge->addHeader(line->second.asString());
        }
    }
    std::vector<char> body;
    const long status = bridge->perform(body);
    results.push_back(LuaValue(status));
    // One non-empty save option is enough to count as saving; the script then gets "" in place of
    // the body. Otherwise the body is copied by its length, so zero bytes in it survive.
    const bool saved = !saveDomain.empty() || !savePath.empty();
    results.push_back(LuaValue(saved ? std::string() : std::string(body.begin(), body.end())));
}

// Reads the whole resource into memory before hashing, so memory use grows with its size.
void procGetResourceHashSha256(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string domain = requiredArgument(args, 1).asString();
    const std::string path = requiredArgument(args, 2).asString();
    const bool flat = requiredArgument(args, 3).asBoolean();
    std::vector<uint8_t> bytes;
    getDravelGlobals()->getRawResource(domain.c_str(), path.c_str(), flat, bytes, false);
    results.push_back(LuaValue(sha256Base64(bytes.data(), bytes.size())));
}

// Here the globals supply the finished digest and no content passes through. An empty domain is
// refused before they are asked; an empty path is passed on.
void procGetResourceHash(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string domain = procArgument(args, 1).asString();
    const std::string path = procArgument(args, 2).asString();
    if (domain.empty())
        QIM_THROW(std::runtime_error("cGGUI::proc('getResourceHash') : no domain!"));
    results.push_back(LuaValue(getDravelGlobals()->getResourceFileHash(domain.c_str(), path.c_str())));
}

} // namespace

void registerHttpProcs()
{
    registerProcProvider("httpRequest", &procHttpRequest);
    registerProcProvider("curlCreateHandle", &procCurlCreateHandle);
    registerProcProvider("curlSetOption", &procCurlSetOption);
    registerProcProvider("curlPerform", &procCurlPerform);
    registerProcProvider("getResourceHashSha256", &procGetResourceHashSha256);
    registerProcProvider("getResourceHash", &procGetResourceHash);
}
