#pragma once
// What the GUI audio procs keep for one window, held by the window from its construction to its teardown. Procs
// reach it through the window they were called with, on the message thread. The graph procs keep their graph in
// the window itself (its root container and hand-over maps); the WAV procs keep their loaded files here.

#include "dravel/DravelGUI/iWindowProcState.h"
#include "dravel/globals/api/iSharedUserResource.h"

#include <memory>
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

    // Handles are indices; entries are only appended, so a handle stays valid for the window's life.
    std::vector<cLoadedWavFile>& loadedWavFiles() { return fLoadedWavFiles; }

private:
    cLuaGGUIWindow& fWindow;
    std::vector<cLoadedWavFile> fLoadedWavFiles;
};
