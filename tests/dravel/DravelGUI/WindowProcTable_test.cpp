// The window's proc table: the registry a window assembles from it against one golden list of names, unique
// names, the thread flags as "runProc" honours them, procs without a provider, and providers.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/ProcTable.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace DravelTest {
namespace {

// The names scripts call, in registration order; the flags and bodies are the table's own.
const char* const kGoldenNames[] = {
    "runProc",
    "runProcHandle",
    "idle",
    "create",
    "get",
    "set",
    "getInt",
    "setInt",
    "scaleValue",
    "scaleAndFormatValue",
    "beginEditAutomationParam",
    "setEditAutomationParam",
    "endEditAutomationParam",
    "setMouseCursorType",
    "wantRepaint",
    "loadFont",
    "getTextExtent",
    "createBitmapBuffer",
    "deleteBitmapBuffer",
    "drawToBitmapBuffer",
    "isBitmapBufferValid",
    "loadBitmap",
    "getBitmapSize",
    "getBitmapFrameCount",
    "getNearestStatePoint",
    "createBitmapFromWav",
    "createTextEditor",
    "grabKeyboardFocus",
    "getTextFromClipboard",
    "sRGB_to_OkHSL",
    "sRGB_to_OkHSV",
    "OkHSL_to_sRGB",
    "OkHSV_to_sRGB",
    "updateSavedLiveWaveformData",
    "updateSavedStaticWaveformData",
    "savedWaveformDataExists",
    "saveWaveformDataToFile",
    "loadWaveformDataFromFile",
    "saveWaveformDataToSharedMemory",
    "loadWaveformDataFromSharedMemory",
    "createWebBrowser",
    "openWebBrowser",
    "closeWebBrowser",
    "goToURL",
    "getWebBrowserContent",
    "runTsne",
    "runTsneDump",
    "scanAndManageSamples",
    "setFloatArrayFromLuaTable",
    "spliceLoop",
    "compareWavFiles",
    "getWaveFileInfo",
    "loadWavFile",
    "trimWavFile",
    "getWavLength",
    "getWavRate",
    "getWavPeaks",
    "mixWavFiles",
    "getSampleParent",
    "swapWavData",
    "createBlock",
    "connect",
    "swapAudioRoot",
    "setOfflineRendering",
    "drainOfflinePort",
    "getOrCreateSharedMemory",
    "getSharedMemory",
    "setSharedMemory",
    "clearSharedMemory",
    "createNamedPipe",
    "disconnectNamedPipe",
    "sendToNamedPipe",
    "receiveMessage",
    "loadCredentials",
    "saveCredentials",
    "removeCredentials",
    "chooseFolder",
    "chooseFile",
    "checkPermissionsRecursive",
    "setPermissionsRecursive",
    "execute",
    "runSubprocess",
    "CreateLuaThread",
    "broadcastMessage",
    "getCommandLineArgs",
    "getCommandLineArgsAsString",
    "quit",
    "isRunningInRootDaemon",
    "getUserAndGroupIDString",
    "getVersion",
    "getMSTime",
    "getTimeString",
    "getDateString",
    "getDomainPath",
    "setDomainPath",
    "overrideSystemPath",
    "getSystemPath",
    "getFreeDiskSpace",
    "isFolder",
    "isFolderEmpty",
    "getState",
    "setState",
    "exportMidiDbToMidiFiles",
    "performExternalDragDropOfFiles",
    "getSystemStats",
    "lockMutex",
    "tryLockMutex",
    "unlockMutex",
    "lockResource",
    "unlockResource",
    "isResourceLocked",
    "createResourceMonitor",
    "killResourceMonitor",
    "addMonitoredResources",
    "removeMonitoredResources",
    "updateMonitoredResources",
    "startResourceMonitoring",
    "stopResourceMonitoring",
    "isResourceMonitorOnline",
    "getResourceMonitorNotifications",
    "getResourceModifiedCTime",
    "setPreventSleep",
    "parseBeatCsvs",
    "refreshBeatsCsv",
    "dumpMidiDbtoFile",
    "addBeatToDB",
    "removeBeatFromDB",
    "removeBeatsWithLibraryFromDB",
    "analyzeTextMidi",
    "getBeatIdFromFileName",
    "getBeatIdFromGroupAndVariant",
    "getBeatFromDB",
    "getMidiProductInfo",
    "doBeatsDBQuery",
    "getBeatVariants",
    "getBeatMainVariant",
    "getBeatFileName",
    "setBeatIsFavorite",
    "getBeatsDBCategories",
    "getBeatsDBTimeSigns",
    "getBeatLibraries",
    "createMidiFilterMap",
    "setTrigPresetMidi",
    "filterMapMidiFile",
    "processMidiFile",
    "saveMidiFileFromEvents",
    "setMidiFile",
    "saveMidiFile",
    "loadMidiFile",
    "loadMidiFileToHex",
    "loadDbMidiToHex",
    "setTextMidiFile",
    "saveMidiFileFromHex",
    "setDbMidiFile",
    "getPresetMidiBeatId",
    "sendMidiEvent",
    "getNumberOfPlugInstances",
    "mergeMidiOfAllPlugInstances",
    "setRecordedMidiEventsFromMidiText",
    "setInAllInstances",
    "getFromAllInstances",
    "setKeyTrig",
    "saveWaveFileFromAudioRecorder",
    "getWavePointsFromAudioRecorder",
    "scaleWaveFormDrawer",
    "httpRequest",
    "loadPreset",
    "savePreset",
    "getPixelDataSize",
    "dumpState",
    "purgeResources",
    "nimbrel",
    "getTextResourceInCloud",
    "saveTextResourceInCloud",
    "copyResource",
    "exportSampleResource",
    "unicodeNormalize",
    "createSQLiteDomain",
    "makeDomainBuffered",
    "setCategoryColor",
    "setGridSettings",
    "setSampleDatabaseColumns",
    "loadSampleDatabase",
    "setSampleDatabaseFilter",
    "getSampleSimilarityList",
    "getSampleCoordinates",
    "setSpaceRect",
    "findSpliceFolders",
    "findLoopcloudFolders",
    "analyticsInitialize",
    "analyticsShutDown",
    "analyticsGuiStart",
    "analyticsGuiEnd",
    "analyticsParameterChanged",
    "smartClustering",
    "smartCategorize",
    "smartDenoise",
    "beatVariation",
    "beatDecode",
    "getBeatVariationModelInfo",
    "curlCreateHandle",
    "curlSetOption",
    "curlPerform",
    "getResourceHashSha256",
    "lockCursor",
    "unlockCursor",
    "websocketConnect",
    "websocketDisconnect",
    "websocketSend",
    "websocketGetEvent",
    "getResourceHash",
    "downloadResource",
    "downloadResourceToText",
    "downloadCounterReset",
    "updateDownloadProgressParams",
    "getDownloadProgress",
    "resetDownloadProgress",
    "installResource",
    "isAnyInstallProductRunning",
    "isMainAppRunning",
    "getInstallLockId",
    "startHelperViaHelperTool",
    "makeValidUTF8",
    "getUTF8Length",
    "setPriority",
    "getHash",
    "pushAutomationToHost",
    "getWrapperType",
    "setGeneralErrorMessage",
    "startBigDebugTracing",
    "getHostDescription",
    "testProc",
    "testStoppingProc",
};

// Returned as a vector so that one comparison covers the names, their number and their order.
std::vector<std::string> goldenNames()
{
    return {std::begin(kGoldenNames), std::end(kGoldenNames)};
}

// Process-wide switches the procs change, put back after each test.
class cWindowProcTable : public cWindowTest
{
protected:
    cWindowProcTable()
    {
        save("app", "GUIBoot.lua", "");
        // Starts without providers, whatever ran earlier in the process. A provider left
        // registered would make a later registration of the same name fail as a duplicate.
        resetProcProviders();
        // The hook keeps the codes in this fixture and captures its address, so the destructor has
        // to remove it before the fixture is gone.
        DravelStandalone::setQuitHook([this](int code) { fQuitCodes.push_back(code); });
    }
    ~cWindowProcTable() override
    {
        DravelStandalone::setQuitHook(nullptr);
        QIM::setTraceHook(nullptr, nullptr);
        QIM::setGeneralErrorMessage("");
        resetProcProviders();
    }

    // Builds the argument list of a "runProc" call. Its only element is the options table, which
    // stands at position 0 where other calls have the proc's name. The prefix is "J" plus the
    // name, so each proc's job reports under keys of its own: "httpRequest" gives
    // "JhttpRequestError" and "JhttpRequestStatus".
    static Diluculum::LuaValueList runProcArgs(const std::string& name, bool async)
    {
        Diluculum::LuaValueMap options;
        options[Diluculum::LuaValue("proc")] = name;
        options[Diluculum::LuaValue("async")] = async;
        options[Diluculum::LuaValue("modelPrefix")] = "J" + name;
        return {Diluculum::LuaValue(options)};
    }
    // Turns the outcome of a call into text that can be compared: the exception's message, or "no
    // error" when the call returned. The results are dropped, so tests that need them call proc()
    // themselves. Only types derived from std::exception are caught; anything else ends the test.
    static std::string failure(cTestWindow& window, const std::string& name, const Diluculum::LuaValueList& args)
    {
        Diluculum::LuaValueList results;
        try {
            window.proc(name, args, results);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    // One entry for each call of the quit hook, in order, so a test can check both how often it
    // ran and with which code.
    std::vector<int> fQuitCodes;
};

TEST_F(cWindowProcTable, TheRegistryHoldsTheGoldenNamesInOrder)
{
    auto window = makeWindow();
    // A row that is added, removed, renamed or moved in the table makes this comparison fail until
    // the golden list is changed to match.
    EXPECT_EQ(window->registeredProcNames(), goldenNames());
}

TEST(ProcTable, NamesAreUniqueAndNotEmpty)
{
    std::set<std::string> seen;
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        EXPECT_STRNE(row.fName, "");
        // insert() reports false in second when the name is already in the set, so the second of
        // two equal names is the one that gets reported.
        EXPECT_TRUE(seen.insert(row.fName).second) << "registered twice: " << row.fName;
    }
}

// Only the flag admits a proc to a pool thread: the job procs themselves and the idle pass, which runs the window's
// Lua state, stay on the message thread.
TEST(ProcTable, TheThreadFlagsKeepTheJobProcsAndTheIdlePassOnTheMessageThread)
{
    size_t threaded = 0;
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        threaded += row.fCanRunInThread ? 1 : 0;
        for (const char* name : {"runProc", "runProcHandle", "idle"}) {
            // fName is a C string, so it is wrapped in std::string; comparing the two pointers
            // with == would compare addresses instead of text.
            if (std::string(row.fName) == name)
                EXPECT_FALSE(row.fCanRunInThread) << name;
        }
    }
    // The loop checks the flag of three names only. The total catches a flag that changes on
    // another row, and it has to be adjusted when a threaded proc is added or removed.
    EXPECT_EQ(threaded, 43u);
}

TEST_F(cWindowProcTable, AsynchronousRunsAreAcceptedExactlyForTheThreadFlag)
{
    auto window = makeWindow();
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        // "runProc" itself is called directly here, so a refusal comes back as its exception. What
        // goes wrong later inside an accepted job does not show in this message, which is why "no
        // error" means only that the job was taken.
        const std::string message = failure(*window, "runProc", runProcArgs(row.fName, true));
        if (row.fCanRunInThread)
            EXPECT_EQ(message, "no error") << row.fName;
        else
            EXPECT_EQ(message, "procRunProc can not run in thread!!") << row.fName;
    }
    // The jobs end (most fail for want of arguments) before the window goes.
}

TEST_F(cWindowProcTable, OtherNamesAndTheTablesOldSpellingsAreNoProcs)
{
    auto window = makeWindow();
    // Several of these differ from a golden name by very little: "unicodeNormalized" has one
    // letter more than "unicodeNormalize", and "sRGB_to_okHSL" differs from "sRGB_to_OkHSL" only
    // in the case of one letter. The lookup must not accept near matches.
    for (const char* name :
         {"unicodeNormalized", "cloudSync", "createLuaThread", "testStopingProc", "sRGB_to_okHSL", "procGetState", ""})
        EXPECT_EQ(failure(*window, name, {name}), std::string("No such proc: ") + name);
}

TEST_F(cWindowProcTable, ExactlyTheRowsProvidedByNameAreUnavailableWithoutAProvider)
{
    auto window = makeWindow();
    size_t provided = 0;
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        const std::string unavailable = std::string("proc not available in this build: ") + row.fName;
        // A row whose body equals kProvidedByName has no body in the table and depends on a
        // registered provider. The fixture has removed the providers, so the call must fail with
        // the text that names the proc.
        if (row.fBody == kProvidedByName) {
            ++provided;
            EXPECT_EQ(failure(*window, row.fName, {row.fName}), unavailable);
        } else if (std::string(row.fName) != "idle" && std::string(row.fName) != "startBigDebugTracing") {
            // Called with nothing but its name, a proc with its own body may succeed or may
            // complain about arguments. Both are accepted here; only the text for a missing
            // provider is wrong.
            EXPECT_NE(failure(*window, row.fName, {row.fName}), unavailable);
        }
    }
    // Each row is judged by its own marker, so a row that gained or lost the marker would just
    // move to the other branch and still pass. The fixed total makes such a change visible.
    EXPECT_EQ(provided, 182u);
}

TEST_F(cWindowProcTable, AnUnprovidedThreadProcRunsAsAJobThatFailsWithTheUnavailableText)
{
    auto window = makeWindow();
    Diluculum::LuaValueList started;
    window->proc("runProc", runProcArgs("httpRequest", true), started);
    // "runProc" returns the id of the started job as its first result, and "runProcHandle" takes
    // that id to refer to the job.
    const int id = static_cast<int>(started.at(0).asNumber());
    // "get" passes the job's failure on to the caller as an exception with the same text. It comes
    // before the store is read because nothing else in this test waits for the job.
    EXPECT_EQ(failure(*window, "runProcHandle", {"runProcHandle", id, "get"}),
              "proc not available in this build: httpRequest");
    EXPECT_EQ(text("JhttpRequestError"), "proc not available in this build: httpRequest");
    // The failure is also left in the store under the job's prefix, with -1 as the status, so a
    // script can see it without asking for the handle.
    EXPECT_EQ(number("JhttpRequestStatus"), -1.0f);
}

TEST_F(cWindowProcTable, EveryProcCalledWithoutArgumentsRunsOrFails)
{
    auto window = makeWindow();
    std::set<std::string> ran;
    // Walks the names the window registered, not the table, and passes the selector alone. A proc
    // may return or throw a std::exception, but reading past the end of its one-element list is
    // not an acceptable outcome.
    for (const std::string& name : window->registeredProcNames()) {
        Diluculum::LuaValueList results;
        try {
            window->proc(name, {name}, results);
            ran.insert(name);
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "") << name;
            // rfind() with position 0 can match only at the start of the text, so npos means that
            // the message does not begin with "No such proc". A registered name must be found,
            // even if its proc then fails.
            EXPECT_EQ(std::string(e.what()).rfind("No such proc", 0), std::string::npos) << name;
        }
    }
    // The procs that need no argument ran; "quit" reached the hook with 0.
    for (const char* name :
         {"idle", "grabKeyboardFocus", "getTextFromClipboard", "quit", "getPixelDataSize", "pushAutomationToHost",
          "getWrapperType", "startBigDebugTracing", "getHostDescription", "testStoppingProc", "setMouseCursorType"})
        EXPECT_EQ(ran.count(name), 1u) << name;
    // The comparison also fixes the number of calls: the loop ran "quit" once, so the hook must
    // have been reached exactly once.
    EXPECT_EQ(fQuitCodes, std::vector<int>{0});
    // Names whose bodies are not in this build fail with their name.
    for (const char* name : {"getHash", "savedWaveformDataExists", "nimbrel", "unicodeNormalize", "runTsne"})
        EXPECT_EQ(failure(*window, name, {name}), std::string("proc not available in this build: ") + name);
}

TEST_F(cWindowProcTable, ProvidersSupplyBodiesAtTheirPlace)
{
    // Declared before the window, so it outlives it. The provider lambdas refer to it and stay
    // registered until the fixture's destructor, so no window may call them after this test body
    // ends.
    std::vector<std::string> calls;
    registerProcProvider("getMSTime", [&](cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                          Diluculum::LuaValueList& results) {
        // The count includes the selector: the script passes 1 and 2 after the name, which gives
        // "getMSTime 3".
        calls.push_back("getMSTime " + std::to_string(args.size()));
        // The window handed to the provider is the one that runs the call, and its store must be
        // reachable from there.
        results.push_back(window.getStore() != nullptr);
    });
    registerProcProvider("saveWaveformDataToFile",
                         [&](cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                             // Position 0 holds the proc's name, so the script's 'f' is found at
                             // position 1.
                             calls.push_back("saveWaveformDataToFile " + args.at(1).asString());
                             results.push_back(7);
                         });
    // A provided proc that may run in a thread keeps that flag.
    registerProcProvider("httpRequest", [](cLuaGGUIWindow&, const Diluculum::LuaValueList&,
                                           Diluculum::LuaValueList& results) { results.push_back("fetched"); });
    auto window = makeWindow();
    // The provider returns a boolean, and tostring() turns it into the text that is compared with
    // "true".
    EXPECT_EQ(window->run("return tostring(cpp:proc('getMSTime', 1, 2))"), "true");
    EXPECT_EQ(window->run("return cpp:proc('saveWaveformDataToFile', 'f')"), "7");
    EXPECT_EQ(calls, (std::vector<std::string>{"getMSTime 3", "saveWaveformDataToFile f"}));
    // The places and flags stay those of the table; neighbours without a provider still fail.
    EXPECT_EQ(window->registeredProcNames(), goldenNames());
    // The thread flag belongs to the table row. Giving "getMSTime" a body does not admit it to a
    // pool thread, so an asynchronous run is refused before the provider is called.
    EXPECT_EQ(failure(*window, "runProc", runProcArgs("getMSTime", true)), "procRunProc can not run in thread!!");
    EXPECT_EQ(failure(*window, "getTimeString", {"getTimeString"}), "proc not available in this build: getTimeString");
    Diluculum::LuaValueList started;
    window->proc("runProc", runProcArgs("httpRequest", true), started);
    Diluculum::LuaValueList results;
    // Here the job succeeds, and "get" hands over what the provider pushed on the pool thread. The
    // id is passed on as the Lua value that "runProc" returned.
    window->proc("runProcHandle", {"runProcHandle", started.at(0), "get"}, results);
    // An ASSERT, because the next line reads results[0], which does not exist if the list is
    // empty.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].asString(), "fetched");
}

TEST_F(cWindowProcTable, ProviderRegistrationRefusesDuplicatesAndUnknownNames)
{
    const tProvidedProc body = [](cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&) {};
    // Registered outside the helper below, so an exception here fails the test at once. The
    // duplicate check depends on this first registration having worked.
    registerProcProvider("getHash", body);
    // Returns the text of the std::invalid_argument that refuses a registration. An exception of
    // another type is not caught and fails the test, so the type is checked along with the text.
    const auto refusal = [&](const std::string& name, const tProvidedProc& b) {
        try {
            registerProcProvider(name, b);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(refusal("getHash", body), "registerProcProvider: already provided: getHash");
    // Names of the window's own procs, spellings outside the table, and an empty body.
    EXPECT_EQ(refusal("idle", body), "registerProcProvider: not a provided proc: idle");
    EXPECT_EQ(refusal("cloudSync", body), "registerProcProvider: not a provided proc: cloudSync");
    EXPECT_EQ(refusal("unicodeNormalized", body), "registerProcProvider: not a provided proc: unicodeNormalized");
    // "openWebBrowser" is a golden name and "cloudSync" is not, yet both get the same text: a row
    // with a body of its own is refused just like a name the table lacks.
    EXPECT_EQ(refusal("openWebBrowser", body), "registerProcProvider: not a provided proc: openWebBrowser");
    // "getVersion" may take a provider, so the name passes and the message is about the body. The
    // null pointer arrives as an empty callable.
    EXPECT_EQ(refusal("getVersion", nullptr), "registerProcProvider: empty body for getVersion");
    // The refused registrations left the provided one alone.
    auto window = makeWindow();
    // Still the body from the first registration: the refused duplicate neither replaced nor
    // removed it.
    EXPECT_EQ(failure(*window, "getHash", {"getHash"}), "no error");
    // The refused empty body left no entry behind, so the call reports a missing provider instead
    // of trying to run an empty callable.
    EXPECT_EQ(failure(*window, "getVersion", {"getVersion"}), "proc not available in this build: getVersion");
}

// Registration consults the table: every row provided by name takes a provider, no other row does.
TEST_F(cWindowProcTable, ProvidersAreAcceptedForExactlyTheRowsProvidedByName)
{
    const tProvidedProc body = [](cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&) {};
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        std::string message = "no error";
        try {
            // The providers pile up over the loop, since nothing resets them between rows. That
            // works because each table name is unique; a repeated one would be refused as already
            // provided.
            registerProcProvider(row.fName, body);
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        if (row.fBody == kProvidedByName)
            EXPECT_EQ(message, "no error") << row.fName;
        else
            EXPECT_EQ(message, std::string("registerProcProvider: not a provided proc: ") + row.fName);
    }
}

} // namespace
} // namespace DravelTest
