#pragma once
// What the GUI audio procs keep for one window, held by the window from its construction to its teardown. Procs
// reach it through the window they were called with. The graph procs keep their graph in the window itself (its
// root container and hand-over maps).

#include "dravel/DravelGUI/iWindowProcState.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"

#include <memory>
#include <string>
#include <vector>

class cMidiFilterMapWithModel;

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

    // The beats procs over fBeatsTable and the window's store (BeatsQueryProcs.h).
    void doBeatsDBQuery(const std::string& prefix);
    void getBeatVariants(const std::string& prefix, int index);

    // The map at a handle the scripts were given; throws std::out_of_range for any other handle.
    cMidiFilterMapWithModel& midiFilterMap(int handle) const;

    // The window's beats database, empty until the scripts load it; message thread only, like every proc that
    // touches it.
    cDBTableBeats fBeatsTable;
    // The scripts' MIDI filter maps over the window's store; only appended, so a handle is a position.
    std::vector<std::shared_ptr<cMidiFilterMapWithModel>> fMidiFilterMaps;

private:
    cLuaGGUIWindow& fWindow;
};
