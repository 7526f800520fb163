#pragma once
// Procs of the window whose bodies belong to other subsystems (GUI system procedures, GUI audio procedures, saved
// waveform data). The window registers every such name at its place in its proc table; a subsystem supplies the
// body by registering a provider for the name at start-up, before the first window is constructed. A name
// without a provider keeps its place and flag and fails when called.
//
// Registration and look-up take a process-wide lock; windows look their providers up once, while they are
// constructed.

#include "platform/kits/Diluculum/LuaValue.h"

#include <functional>
#include <span>
#include <string>

class cLuaGGUIWindow;

// The body of a provided proc, called with the window whose script made the call.
using tProvidedProc =
    std::function<void(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)>;

struct sProvidedProcName
{
    const char* fName;
    bool fCanRunInThread;
};

// The runs of provided names, each in table order; the window registers each run at its place.
extern const std::span<const sProvidedProcName> kSavedWaveformDataProcs;
extern const std::span<const sProvidedProcName> kSampleAnalysisProcs;
extern const std::span<const sProvidedProcName> kSharedMemoryToProgramProcs;
extern const std::span<const sProvidedProcName> kCommandLineProcs;
extern const std::span<const sProvidedProcName> kProcessAndPathProcs;
extern const std::span<const sProvidedProcName> kBeatsExportProcs;
extern const std::span<const sProvidedProcName> kDragMutexMonitorProcs;
extern const std::span<const sProvidedProcName> kBeatsMidiRecorderProcs;
extern const std::span<const sProvidedProcName> kHttpPresetProcs;
extern const std::span<const sProvidedProcName> kStateDumpProcs;
extern const std::span<const sProvidedProcName> kCloudTextProcs;
extern const std::span<const sProvidedProcName> kSampleDatabaseProcs;
extern const std::span<const sProvidedProcName> kAnalyticsProcs;
extern const std::span<const sProvidedProcName> kMachineLearningProcs;
extern const std::span<const sProvidedProcName> kDownloadAndUtilityProcs;
extern const std::span<const sProvidedProcName> kHashProcs;

// Throws std::invalid_argument for a name that is not a provided proc, for a name that has a provider already,
// and for an empty body.
void registerProcProvider(const std::string& name, tProvidedProc body);
// Null when no provider is registered for the name.
tProvidedProc findProcProvider(const std::string& name);

// For tests, which register providers of their own: forgets every provider.
void resetProcProviders();
