#pragma once
// What the GUI audio procs keep for one window, held by the window from its construction to its teardown. Procs
// reach it through the window they were called with. The graph procs keep their graph in the window itself (its
// root container and hand-over maps); the loop slicer, whose results stay until the next "spliceLoop", and the
// WAV procs' loaded files are here.

#include "dravel/DravelGUI/audioprocs/cBeatVariantsCache.h"
#include "dravel/DravelGUI/audioprocs/cSoundAnalysisCaches.h"
#include "dravel/DravelGUI/iWindowProcState.h"
#include "dravel/DravelMIDI/cDBTableBeats.h"
#include "dravel/DravelSoundAnalysis/WaveSplicer.h"
#include "dravel/globals/api/iSharedUserResource.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A file "loadWavFile" found: its user-resource cache entry (decoded on first use) and where it was found.
struct cLoadedWavFile
{
    std::shared_ptr<iSharedUserResource> resource;
    std::string domain;
    std::string path; // possibly with ".qvac" in place of the asked extension
    bool flat = false;
};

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
    // Message thread only, like "spliceLoop".
    cWaveSplicer& splicer() { return fSplicer; }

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

    // Runs fn with the groove-variation models to itself: their networks keep tensors between calls, so the procs
    // that use them (jobs too) run one after the other.
    template <class F> decltype(auto) withBeatVariants(F&& fn)
    {
        std::lock_guard<std::mutex> lock(fBeatVariantsMutex);
        return fn(fBeatVariantsCache);
    }

    // Runs fn with the sound-analysis runners to itself, for the same reason.
    template <class F> decltype(auto) withSoundAnalysis(F&& fn)
    {
        std::lock_guard<std::mutex> lock(fSoundAnalysisMutex);
        return fn(fSoundAnalysisCaches);
    }

    // Handles are indices; entries are only appended, so a handle stays valid for the window's life.
    std::vector<cLoadedWavFile>& loadedWavFiles() { return fLoadedWavFiles; }

private:
    cLuaGGUIWindow& fWindow;
    cWaveSplicer fSplicer;
    std::mutex fBeatVariantsMutex;
    cBeatVariantsCache fBeatVariantsCache; // guarded by fBeatVariantsMutex
    std::mutex fSoundAnalysisMutex;
    cSoundAnalysisCaches fSoundAnalysisCaches; // guarded by fSoundAnalysisMutex
    std::vector<cLoadedWavFile> fLoadedWavFiles;
};
