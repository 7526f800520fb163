#include "dravel/DravelGUI/ProcProviders.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/Registered.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace {

constexpr bool T = true;
constexpr bool F = false;

constexpr sProvidedProcName kSavedWaveformData[] = {
    {"updateSavedLiveWaveformData", F},     {"updateSavedStaticWaveformData", F}, {"savedWaveformDataExists", F},
    {"saveWaveformDataToFile", F},          {"loadWaveformDataFromFile", F},      {"saveWaveformDataToSharedMemory", F},
    {"loadWaveformDataFromSharedMemory", F}};

constexpr sProvidedProcName kSampleAnalysis[] = {
    {"runTsne", T},     {"runTsneDump", T},     {"scanAndManageSamples", F}, {"setFloatArrayFromLuaTable", F},
    {"spliceLoop", F},  {"compareWavFiles", F}, {"getWaveFileInfo", F},      {"loadWavFile", F},
    {"trimWavFile", F}, {"getWavLength", F},    {"getWavRate", F},           {"getWavPeaks", F},
    {"mixWavFiles", F}, {"getSampleParent", F}, {"swapWavData", F},          {"createBlock", F},
    {"connect", F},     {"swapAudioRoot", F},   {"setOfflineRendering", F},  {"drainOfflinePort", T}};

constexpr sProvidedProcName kSharedMemoryToProgram[] = {{"getOrCreateSharedMemory", F},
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
                                                        {"runSubprocess", T}};

constexpr sProvidedProcName kCommandLine[] = {
    {"broadcastMessage", F}, {"getCommandLineArgs", F}, {"getCommandLineArgsAsString", F}};

constexpr sProvidedProcName kProcessAndPath[] = {{"isRunningInRootDaemon", F},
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
                                                 {"setState", F}};

constexpr sProvidedProcName kBeatsExport[] = {{"exportMidiDbToMidiFiles", F}};

constexpr sProvidedProcName kDragMutexMonitor[] = {{"performExternalDragDropOfFiles", F},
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
                                                   {"setPreventSleep", F}};

constexpr sProvidedProcName kBeatsMidiRecorder[] = {{"parseBeatCsvs", F},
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
                                                    {"getWavePointsFromAudioRecorder", F}};

constexpr sProvidedProcName kHttpPreset[] = {{"httpRequest", T}, {"loadPreset", F}, {"savePreset", F}};

constexpr sProvidedProcName kStateDump[] = {{"dumpState", F}};

constexpr sProvidedProcName kCloudText[] = {
    {"nimbrel", F},      {"getTextResourceInCloud", F}, {"saveTextResourceInCloud", F},
    {"copyResource", F}, {"exportSampleResource", F},   {"unicodeNormalize", F}};

constexpr sProvidedProcName kSampleDatabase[] = {{"createSQLiteDomain", F},       {"makeDomainBuffered", F},
                                                 {"setCategoryColor", F},         {"setGridSettings", F},
                                                 {"setSampleDatabaseColumns", F}, {"loadSampleDatabase", T},
                                                 {"setSampleDatabaseFilter", T},  {"getSampleSimilarityList", T},
                                                 {"getSampleCoordinates", T},     {"setSpaceRect", T},
                                                 {"findSpliceFolders", T},        {"findLoopcloudFolders", T}};

constexpr sProvidedProcName kAnalytics[] = {{"analyticsInitialize", F},
                                            {"analyticsShutDown", F},
                                            {"analyticsGuiStart", F},
                                            {"analyticsGuiEnd", F},
                                            {"analyticsParameterChanged", F}};

constexpr sProvidedProcName kMachineLearning[] = {{"smartClustering", T}, {"smartCategorize", T},
                                                  {"smartDenoise", T},    {"beatVariation", T},
                                                  {"beatDecode", T},      {"getBeatVariationModelInfo", T}};

constexpr sProvidedProcName kDownloadAndUtility[] = {{"curlCreateHandle", F},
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
                                                     {"getUTF8Length", F}};

constexpr sProvidedProcName kHash[] = {{"getHash", F}};

// A table slot: registration adds one name, the test reset (and resetProcProviders) empties it.
struct cProviderTable
{
    std::map<std::string, tProvidedProc> fBodies;
    explicit operator bool() const { return !fBodies.empty(); }
};
QIM::cRegisteredSlot<cProviderTable> gProviders;

} // namespace

const std::span<const sProvidedProcName> kSavedWaveformDataProcs = kSavedWaveformData;
const std::span<const sProvidedProcName> kSampleAnalysisProcs = kSampleAnalysis;
const std::span<const sProvidedProcName> kSharedMemoryToProgramProcs = kSharedMemoryToProgram;
const std::span<const sProvidedProcName> kCommandLineProcs = kCommandLine;
const std::span<const sProvidedProcName> kProcessAndPathProcs = kProcessAndPath;
const std::span<const sProvidedProcName> kBeatsExportProcs = kBeatsExport;
const std::span<const sProvidedProcName> kDragMutexMonitorProcs = kDragMutexMonitor;
const std::span<const sProvidedProcName> kBeatsMidiRecorderProcs = kBeatsMidiRecorder;
const std::span<const sProvidedProcName> kHttpPresetProcs = kHttpPreset;
const std::span<const sProvidedProcName> kStateDumpProcs = kStateDump;
const std::span<const sProvidedProcName> kCloudTextProcs = kCloudText;
const std::span<const sProvidedProcName> kSampleDatabaseProcs = kSampleDatabase;
const std::span<const sProvidedProcName> kAnalyticsProcs = kAnalytics;
const std::span<const sProvidedProcName> kMachineLearningProcs = kMachineLearning;
const std::span<const sProvidedProcName> kDownloadAndUtilityProcs = kDownloadAndUtility;
const std::span<const sProvidedProcName> kHashProcs = kHash;

namespace {

bool isProvidedName(const std::string& name)
{
    const std::span<const sProvidedProcName> runs[] = {kSavedWaveformData,
                                                       kSampleAnalysis,
                                                       kSharedMemoryToProgram,
                                                       kCommandLine,
                                                       kProcessAndPath,
                                                       kBeatsExport,
                                                       kDragMutexMonitor,
                                                       kBeatsMidiRecorder,
                                                       kHttpPreset,
                                                       kStateDump,
                                                       kCloudText,
                                                       kSampleDatabase,
                                                       kAnalytics,
                                                       kMachineLearning,
                                                       kDownloadAndUtility,
                                                       kHash};
    for (const auto& run : runs) {
        for (const sProvidedProcName& entry : run) {
            if (name == entry.fName)
                return true;
        }
    }
    return false;
}

} // namespace

void registerProcProvider(const std::string& name, tProvidedProc body)
{
    if (!isProvidedName(name))
        QIM_THROW(std::invalid_argument("registerProcProvider: not a provided proc: " + name));
    if (!body)
        QIM_THROW(std::invalid_argument("registerProcProvider: empty body for " + name));
    if (!gProviders.update([&](cProviderTable& table) { return table.fBodies.emplace(name, std::move(body)).second; }))
        QIM_THROW(std::invalid_argument("registerProcProvider: already provided: " + name));
}

tProvidedProc findProcProvider(const std::string& name)
{
    return gProviders.read([&](const cProviderTable& table) {
        const auto found = table.fBodies.find(name);
        return found == table.fBodies.end() ? tProvidedProc() : found->second;
    });
}

void resetProcProviders()
{
    gProviders.set({});
}
