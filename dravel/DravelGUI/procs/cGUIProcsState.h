#pragma once
// The GUI proc library's tables of one window (pipes, shared-memory blocks, held locks, curl handles,
// websockets, monitors ...), held by the window from its construction to its teardown. Procs reach it through
// the window they were called with.

#include "dravel/DravelGUI/iWindowProcState.h"
#include "dravel/DravelGUI/procs/NamedPipes.h"
#include "dravel/DravelGUI/procs/SharedMemoryBlocks.h"
#include "dravel/DravelGUI/procs/cCloudTextCache.h"
#include "dravel/DravelGUI/procs/cCurlHandleTable.h"
#include "dravel/DravelGUI/procs/cMonitorTable.h"
#include "dravel/DravelGUI/procs/cSystemProcsTables.h"
#include "dravel/DravelGUI/procs/cWebsocketTable.h"

#include <atomic>
#include <cstdint>
#include <memory>

class iAnalytics;

class cGUIProcsState final : public iWindowProcState
{
public:
    explicit cGUIProcsState(cLuaGGUIWindow& window);
    ~cGUIProcsState() override;
    cGUIProcsState(const cGUIProcsState&) = delete;
    cGUIProcsState& operator=(const cGUIProcsState&) = delete;

    // The state of the window; throws std::logic_error when the window was made without this library's factory.
    static cGUIProcsState& of(cLuaGGUIWindow& window);

    // Releases, in order, what must go while the window is whole; the tables themselves go with the state.
    void windowClosing() override;

    cLuaGGUIWindow& window() const { return fWindow; }

    // Handles of curl handles and websocket connections: one counter per window, the first handle is 1.
    int64_t nextHandle() { return ++fHandleCounter; }

    cMonitorTable& monitors() { return fMonitors; }
    cSystemProcsTables& systemTables() { return fSystemTables; }
    cCurlHandleTable& curlHandles() { return fCurlHandles; }
    cSharedMemoryTable& sharedMemory() { return fSharedMemory; }
    cPipeTable& pipes() { return fPipes; }
    cWebsocketTable& websockets() { return fWebsockets; }
    cCloudTextCache& cloudText() { return fCloudText; }
    std::unique_ptr<iAnalytics>& analytics() { return fAnalytics; }

private:
    cLuaGGUIWindow& fWindow;
    std::atomic<int64_t> fHandleCounter{0};

    // The tables, one member per table, declared in the reverse of the order in which they are released.
    cMonitorTable fMonitors;
    cSystemProcsTables fSystemTables;
    cCurlHandleTable fCurlHandles;
    cSharedMemoryTable fSharedMemory; // message thread
    cPipeTable fPipes;
    cWebsocketTable fWebsockets;
    cCloudTextCache fCloudText;             // message thread
    std::unique_ptr<iAnalytics> fAnalytics; // message thread; its destruction sends the session's end
};
