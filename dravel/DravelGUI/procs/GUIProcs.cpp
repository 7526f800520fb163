#include "dravel/DravelGUI/procs/GUIProcs.h"

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/procs/WebsocketProcs.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"

#include <memory>

void registerDravelGUIProcs()
{
    setWindowProcStateFactory([](cLuaGGUIWindow& window) -> std::unique_ptr<iWindowProcState> {
        return std::make_unique<cGUIProcsState>(window);
    });

    // One line per proc: registerProcProvider(name, body).
    registerWebsocketProcs();
}
