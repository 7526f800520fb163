/*
 * Collects the proc groups of this library behind one call. It installs the factory for the
 * per-window state and then lets each group enter its own names and bodies, so a new group has to
 * be added here to become visible to scripts.
 */
#include "dravel/DravelGUI/procs/GUIProcs.h"

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/procs/AnalyticsProcs.h"
#include "dravel/DravelGUI/procs/CloudTextProcs.h"
#include "dravel/DravelGUI/procs/CredentialProcs.h"
#include "dravel/DravelGUI/procs/DownloadProcs.h"
#include "dravel/DravelGUI/procs/FileProcs.h"
#include "dravel/DravelGUI/procs/HttpProcs.h"
#include "dravel/DravelGUI/procs/LockProcs.h"
#include "dravel/DravelGUI/procs/MonitorProcs.h"
#include "dravel/DravelGUI/procs/NamedPipes.h"
#include "dravel/DravelGUI/procs/ProcessProcs.h"
#include "dravel/DravelGUI/procs/SampleExportProcs.h"
#include "dravel/DravelGUI/procs/SharedMemoryBlocks.h"
#include "dravel/DravelGUI/procs/StateProcs.h"
#include "dravel/DravelGUI/procs/SystemProcs.h"
#include "dravel/DravelGUI/procs/WaveformProcs.h"
#include "dravel/DravelGUI/procs/WebsocketProcs.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"

#include <memory>

void registerDravelGUIProcs()
{
    // Only stored at this point; a state object is made when the factory is called with a window.
    // The HTTP and lock bodies reach that state through cGUIProcsState::of, so the factory has to
    // be set before a window runs one of them.
    setWindowProcStateFactory([](cLuaGGUIWindow& window) -> std::unique_ptr<iWindowProcState> {
        return std::make_unique<cGUIProcsState>(window);
    });

    // One line per proc: registerProcProvider(name, body).
    registerMonitorProcs();
    registerCredentialProcs();
    registerProcessProcs();
    registerLockProcs();
    registerSystemProcs();
    registerFileProcs();
    registerHttpProcs();
    registerStateProcs();
    registerSharedMemoryProcs();
    registerPipeProcs();
    registerDownloadProcs();
    registerWebsocketProcs();
    registerSampleExportProcs();
    registerWaveformProcs();
    registerCloudTextProcs();
    registerAnalyticsProcs();
}
