#pragma once
// What the GUI audio procs keep for one window, held by the window from its construction to its teardown. Procs
// reach it through the window they were called with. The graph procs keep their graph in the window itself (its
// root container and hand-over maps); the loop slicer, whose results stay until the next "spliceLoop", is here.

#include "dravel/DravelGUI/iWindowProcState.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"
#include "dravel/DravelSoundAnalysis/WaveSplicer.h"

#include <string>

class cAudioProcsState final : public iWindowProcState
{
public:
    explicit cAudioProcsState(cLuaGGUIWindow& window) : fWindow(window) {}
    cAudioProcsState(const cAudioProcsState&) = delete;
    cAudioProcsState& operator=(const cAudioProcsState&) = delete;

    // The state of the window; throws std::logic_error when the window was made without this library's factory.
    static cAudioProcsState& of(cLuaGGUIWindow& window);

    void windowClosing() override {}

    cLuaGGUIWindow& window() const { return fWindow; }
    // Message thread only, like "spliceLoop".
    cWaveSplicer& splicer() { return fSplicer; }

    // The beats procs over fBeatsTable and the window's store (BeatsQueryProcs.h).
    void doBeatsDBQuery(const std::string& prefix);
    void getBeatVariants(const std::string& prefix, int index);

    // The window's beats database, empty until the scripts load it; message thread only, like every proc that
    // touches it.
    cDBTableBeats fBeatsTable;

private:
    cLuaGGUIWindow& fWindow;
    cWaveSplicer fSplicer;
};
