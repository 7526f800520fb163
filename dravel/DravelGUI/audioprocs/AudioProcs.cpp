#include "dravel/DravelGUI/audioprocs/AudioProcs.h"

#include "dravel/DravelGUI/audioprocs/BlockGraphProcs.h"
#include "dravel/DravelGUI/audioprocs/OtherAppsFolders.h"
#include "dravel/DravelGUI/audioprocs/RecorderProcs.h"
#include "dravel/DravelGUI/audioprocs/WavResourceProcs.h"
#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"

#include <memory>

void registerDravelAudioProcs()
{
    setWindowProcStateFactory(
        [](cLuaGGUIWindow& window) -> std::unique_ptr<iWindowProcState> {
            return std::make_unique<cAudioProcsState>(window);
        },
        eWindowProcStateSlot::kAudioProcs);

    registerBlockGraphProcs();
    registerWavResourceProcs();
    registerRecorderProcs();
    registerOtherAppsFolderProcs();
}
