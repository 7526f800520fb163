// The window's whole proc table: the names in their order with their thread flags, dispatch of every name,
// every proc called without arguments, and procs supplied by providers.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace DravelTest {
namespace {

struct sTableRow
{
    const char* name;
    bool thread;
};

constexpr bool T = true;
constexpr bool F = false;

// The table in registration order.
const sTableRow kGoldenTable[] = {
    {"runProc", F},
    {"runProcHandle", F},
    {"idle", F},
    {"create", T},
    {"get", T},
    {"set", T},
    {"getInt", T},
    {"setInt", T},
    {"scaleValue", F},
    {"scaleAndFormatValue", F},
    {"beginEditAutomationParam", F},
    {"setEditAutomationParam", F},
    {"endEditAutomationParam", F},
    {"setMouseCursorType", F},
    {"wantRepaint", F},
    {"loadFont", F},
    {"getTextExtent", T},
    {"createBitmapBuffer", F},
    {"deleteBitmapBuffer", F},
    {"drawToBitmapBuffer", F},
    {"isBitmapBufferValid", F},
    {"loadBitmap", F},
    {"getBitmapSize", F},
    {"getBitmapFrameCount", F},
    {"getNearestStatePoint", F},
    {"createBitmapFromWav", F},
    {"createTextEditor", F},
    {"grabKeyboardFocus", F},
    {"getTextFromClipboard", F},
    {"sRGB_to_OkHSL", F},
    {"sRGB_to_OkHSV", F},
    {"OkHSL_to_sRGB", F},
    {"OkHSV_to_sRGB", F},
    {"updateSavedLiveWaveformData", F},
    {"updateSavedStaticWaveformData", F},
    {"savedWaveformDataExists", F},
    {"saveWaveformDataToFile", F},
    {"loadWaveformDataFromFile", F},
    {"saveWaveformDataToSharedMemory", F},
    {"loadWaveformDataFromSharedMemory", F},
    {"createWebBrowser", F},
    {"openWebBrowser", F},
    {"closeWebBrowser", F},
    {"goToURL", F},
    {"getWebBrowserContent", F},
    {"runTsne", T},
    {"runTsneDump", T},
    {"scanAndManageSamples", F},
    {"setFloatArrayFromLuaTable", F},
    {"spliceLoop", F},
    {"compareWavFiles", F},
    {"getWaveFileInfo", F},
    {"loadWavFile", F},
    {"trimWavFile", F},
    {"getWavLength", F},
    {"getWavRate", F},
    {"getWavPeaks", F},
    {"mixWavFiles", F},
    {"getSampleParent", F},
    {"swapWavData", F},
    {"createBlock", F},
    {"connect", F},
    {"swapAudioRoot", F},
    {"setOfflineRendering", F},
    {"drainOfflinePort", T},
    {"getOrCreateSharedMemory", F},
    {"getSharedMemory", F},
    {"setSharedMemory", F},
    {"clearSharedMemory", F},
    {"createNamedPipe", F},
    {"disconnectNamedPipe", F},
    {"sendToNamedPipe", T},
    {"receiveMessage", F},
    {"loadCredentials", F},
    {"saveCredentials", T},
    {"removeCredentials", T},
    {"chooseFolder", F},
    {"chooseFile", F},
    {"checkPermissionsRecursive", F},
    {"setPermissionsRecursive", T},
    {"execute", T},
    {"runSubprocess", T},
    {"CreateLuaThread", F},
    {"broadcastMessage", F},
    {"getCommandLineArgs", F},
    {"getCommandLineArgsAsString", F},
    {"quit", T},
    {"isRunningInRootDaemon", F},
    {"getUserAndGroupIDString", F},
    {"getVersion", F},
    {"getMSTime", F},
    {"getTimeString", F},
    {"getDateString", F},
    {"getDomainPath", F},
    {"setDomainPath", T},
    {"overrideSystemPath", T},
    {"getSystemPath", F},
    {"getFreeDiskSpace", F},
    {"isFolder", F},
    {"isFolderEmpty", F},
    {"getState", F},
    {"setState", F},
    {"exportMidiDbToMidiFiles", F},
    {"performExternalDragDropOfFiles", F},
    {"getSystemStats", F},
    {"lockMutex", F},
    {"tryLockMutex", F},
    {"unlockMutex", F},
    {"lockResource", F},
    {"unlockResource", F},
    {"isResourceLocked", F},
    {"createResourceMonitor", F},
    {"killResourceMonitor", F},
    {"addMonitoredResources", F},
    {"removeMonitoredResources", F},
    {"updateMonitoredResources", F},
    {"startResourceMonitoring", F},
    {"stopResourceMonitoring", F},
    {"isResourceMonitorOnline", F},
    {"getResourceMonitorNotifications", T},
    {"getResourceModifiedCTime", F},
    {"setPreventSleep", F},
    {"parseBeatCsvs", F},
    {"refreshBeatsCsv", F},
    {"dumpMidiDbtoFile", F},
    {"addBeatToDB", F},
    {"removeBeatFromDB", F},
    {"removeBeatsWithLibraryFromDB", F},
    {"analyzeTextMidi", F},
    {"getBeatIdFromFileName", F},
    {"getBeatIdFromGroupAndVariant", F},
    {"getBeatFromDB", F},
    {"getMidiProductInfo", F},
    {"doBeatsDBQuery", F},
    {"getBeatVariants", F},
    {"getBeatMainVariant", F},
    {"getBeatFileName", F},
    {"setBeatIsFavorite", F},
    {"getBeatsDBCategories", F},
    {"getBeatsDBTimeSigns", F},
    {"getBeatLibraries", F},
    {"createMidiFilterMap", F},
    {"setTrigPresetMidi", F},
    {"filterMapMidiFile", F},
    {"processMidiFile", F},
    {"saveMidiFileFromEvents", F},
    {"setMidiFile", F},
    {"saveMidiFile", F},
    {"loadMidiFile", F},
    {"loadMidiFileToHex", F},
    {"loadDbMidiToHex", F},
    {"setTextMidiFile", F},
    {"saveMidiFileFromHex", F},
    {"setDbMidiFile", F},
    {"getPresetMidiBeatId", F},
    {"sendMidiEvent", F},
    {"getNumberOfPlugInstances", F},
    {"mergeMidiOfAllPlugInstances", F},
    {"setRecordedMidiEventsFromMidiText", F},
    {"setInAllInstances", F},
    {"getFromAllInstances", F},
    {"setKeyTrig", F},
    {"saveWaveFileFromAudioRecorder", F},
    {"getWavePointsFromAudioRecorder", F},
    {"scaleWaveFormDrawer", F},
    {"httpRequest", T},
    {"loadPreset", F},
    {"savePreset", F},
    {"getPixelDataSize", F},
    {"dumpState", F},
    {"purgeResources", F},
    {"nimbrel", F},
    {"getTextResourceInCloud", F},
    {"saveTextResourceInCloud", F},
    {"copyResource", F},
    {"exportSampleResource", F},
    {"unicodeNormalize", F},
    {"createSQLiteDomain", F},
    {"makeDomainBuffered", F},
    {"setCategoryColor", F},
    {"setGridSettings", F},
    {"setSampleDatabaseColumns", F},
    {"loadSampleDatabase", T},
    {"setSampleDatabaseFilter", T},
    {"getSampleSimilarityList", T},
    {"getSampleCoordinates", T},
    {"setSpaceRect", T},
    {"findSpliceFolders", T},
    {"findLoopcloudFolders", T},
    {"analyticsInitialize", F},
    {"analyticsShutDown", F},
    {"analyticsGuiStart", F},
    {"analyticsGuiEnd", F},
    {"analyticsParameterChanged", F},
    {"smartClustering", T},
    {"smartCategorize", T},
    {"smartDenoise", T},
    {"beatVariation", T},
    {"beatDecode", T},
    {"getBeatVariationModelInfo", T},
    {"curlCreateHandle", F},
    {"curlSetOption", F},
    {"curlPerform", T},
    {"getResourceHashSha256", T},
    {"lockCursor", F},
    {"unlockCursor", F},
    {"websocketConnect", F},
    {"websocketDisconnect", F},
    {"websocketSend", F},
    {"websocketGetEvent", F},
    {"getResourceHash", T},
    {"downloadResource", T},
    {"downloadResourceToText", T},
    {"downloadCounterReset", F},
    {"updateDownloadProgressParams", F},
    {"getDownloadProgress", T},
    {"resetDownloadProgress", T},
    {"installResource", T},
    {"isAnyInstallProductRunning", F},
    {"isMainAppRunning", F},
    {"getInstallLockId", F},
    {"startHelperViaHelperTool", F},
    {"makeValidUTF8", F},
    {"getUTF8Length", F},
    {"setPriority", F},
    {"getHash", F},
    {"pushAutomationToHost", F},
    {"getWrapperType", F},
    {"setGeneralErrorMessage", F},
    {"startBigDebugTracing", F},
    {"getHostDescription", F},
    {"testProc", T},
    {"testStoppingProc", T},
};

// Process-wide switches the procs change, put back after each test.
class cWindowProcTable : public cWindowTest
{
protected:
    cWindowProcTable()
    {
        save("app", "GUIBoot.lua", "");
        resetProcProviders();
        DravelStandalone::setQuitHook([this](int code) { fQuitCodes.push_back(code); });
    }
    ~cWindowProcTable() override
    {
        DravelStandalone::setQuitHook(nullptr);
        QIM::setTraceHook(nullptr, nullptr);
        QIM::setGeneralErrorMessage("");
        resetProcProviders();
    }

    static Diluculum::LuaValueList runProcArgs(const std::string& name, bool async)
    {
        Diluculum::LuaValueMap options;
        options[Diluculum::LuaValue("proc")] = name;
        options[Diluculum::LuaValue("async")] = async;
        options[Diluculum::LuaValue("modelPrefix")] = "J" + name;
        return {Diluculum::LuaValue(options)};
    }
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

    std::vector<int> fQuitCodes;
};

TEST_F(cWindowProcTable, TheRegistryHoldsTheTableInOrder)
{
    auto window = makeWindow();
    std::vector<std::string> golden;
    size_t threaded = 0;
    for (const sTableRow& row : kGoldenTable) {
        golden.push_back(row.name);
        threaded += row.thread ? 1 : 0;
    }
    ASSERT_EQ(golden.size(), 233u);
    ASSERT_EQ(threaded, 43u);
    EXPECT_EQ(window->registeredProcNames(), golden);
}

TEST_F(cWindowProcTable, OtherNamesAndTheTablesOldSpellingsAreNoProcs)
{
    auto window = makeWindow();
    for (const char* name :
         {"unicodeNormalized", "cloudSync", "createLuaThread", "testStopingProc", "sRGB_to_okHSL", "procGetState", ""})
        EXPECT_EQ(failure(*window, name, {name}), std::string("No such proc: ") + name);
}

TEST_F(cWindowProcTable, AsynchronousRunsAreAcceptedExactlyForTheThreadFlag)
{
    auto window = makeWindow();
    for (const sTableRow& row : kGoldenTable) {
        const std::string message = failure(*window, "runProc", runProcArgs(row.name, true));
        if (row.thread)
            EXPECT_EQ(message, "no error") << row.name;
        else
            EXPECT_EQ(message, "procRunProc can not run in thread!!") << row.name;
    }
    // The jobs end (most fail for want of arguments) before the window goes.
}

TEST_F(cWindowProcTable, EveryProcCalledWithoutArgumentsRunsOrFails)
{
    auto window = makeWindow();
    std::set<std::string> ran;
    for (const sTableRow& row : kGoldenTable) {
        Diluculum::LuaValueList results;
        try {
            window->proc(row.name, {row.name}, results);
            ran.insert(row.name);
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "") << row.name;
            EXPECT_EQ(std::string(e.what()).rfind("No such proc", 0), std::string::npos) << row.name;
        }
    }
    // The procs that need no argument ran; "quit" reached the hook with 0.
    for (const char* name :
         {"idle", "grabKeyboardFocus", "getTextFromClipboard", "quit", "getPixelDataSize", "pushAutomationToHost",
          "getWrapperType", "startBigDebugTracing", "getHostDescription", "testStoppingProc", "setMouseCursorType"})
        EXPECT_EQ(ran.count(name), 1u) << name;
    EXPECT_EQ(fQuitCodes, std::vector<int>{0});
    // Names whose bodies are not in this build fail with their name.
    for (const char* name : {"getHash", "savedWaveformDataExists", "nimbrel", "unicodeNormalize", "runTsne"})
        EXPECT_EQ(failure(*window, name, {name}), std::string("proc not available in this build: ") + name);
}

TEST_F(cWindowProcTable, ProvidersSupplyBodiesAtTheirPlace)
{
    std::vector<std::string> calls;
    registerProcProvider("getMSTime", [&](cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                          Diluculum::LuaValueList& results) {
        calls.push_back("getMSTime " + std::to_string(args.size()));
        results.push_back(window.getStore() != nullptr);
    });
    registerProcProvider("saveWaveformDataToFile",
                         [&](cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                             calls.push_back("saveWaveformDataToFile " + args.at(1).asString());
                             results.push_back(7);
                         });
    auto window = makeWindow();
    EXPECT_EQ(window->run("return tostring(cpp:proc('getMSTime', 1, 2))"), "true");
    EXPECT_EQ(window->run("return cpp:proc('saveWaveformDataToFile', 'f')"), "7");
    EXPECT_EQ(calls, (std::vector<std::string>{"getMSTime 3", "saveWaveformDataToFile f"}));
    // The places and flags stay those of the table; neighbours without a provider still fail.
    std::vector<std::string> golden;
    for (const sTableRow& row : kGoldenTable)
        golden.push_back(row.name);
    EXPECT_EQ(window->registeredProcNames(), golden);
    EXPECT_EQ(failure(*window, "runProc", runProcArgs("getMSTime", true)), "procRunProc can not run in thread!!");
    EXPECT_EQ(failure(*window, "getTimeString", {"getTimeString"}), "proc not available in this build: getTimeString");
}

TEST_F(cWindowProcTable, ProviderRegistrationRefusesDuplicatesAndUnknownNames)
{
    const tProvidedProc body = [](cLuaGGUIWindow&, const Diluculum::LuaValueList&, Diluculum::LuaValueList&) {};
    registerProcProvider("getHash", body);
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
    EXPECT_EQ(refusal("openWebBrowser", body), "registerProcProvider: not a provided proc: openWebBrowser");
    EXPECT_EQ(refusal("getVersion", nullptr), "registerProcProvider: empty body for getVersion");
    // The refused registrations left the provided one alone.
    auto window = makeWindow();
    EXPECT_EQ(failure(*window, "getHash", {"getHash"}), "no error");
    EXPECT_EQ(failure(*window, "getVersion", {"getVersion"}), "proc not available in this build: getVersion");
}

} // namespace
} // namespace DravelTest
