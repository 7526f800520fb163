#pragma once
// The named pipes between the main copy of the application and its helper copy: one message connection per
// pipe name and window, made by the main copy and joined by the helper copy, and the procs that send, receive
// and drop messages; beside them the proc that broadcasts a message to every copy of the user.
//
// The pipes live in the user's private folder "com.qimaudio.pipes" (the bus folder's sibling), never in the
// machine's shared temporary folder, where another local user could plant or read them.

#include "platform/common/model/ModelStore.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <juce_events/juce_events.h>

class cLuaGGUIWindow;

// Throws std::runtime_error "invalid pipe name: " + name unless the name is 1 to 100 letters, digits, ".", "_"
// and "-", and neither "." nor "..".
void checkPipeName(const std::string& name);

// One end of a named pipe: the creating end in a main copy, the connecting end in a helper copy. Messages are
// queued on the connection's own reading thread and taken off by the message thread.
class cDravelInterprocessConnection : public juce::InterprocessConnection
{
public:
    // Throws "invalid pipe name: ", or "Failed to create pipe: " / "Failed to connect to pipe: " + name (after an
    // ERROR line naming the cause when the pipe folder is refused).
    cDravelInterprocessConnection(const Model::pStore& store, bool create, const std::string& name);
    ~cDravelInterprocessConnection() override;

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived(const juce::MemoryBlock& message) override;

    // The oldest queued message, or "" when none is queued.
    std::string receiveMessage();

private:
    Model::pStore fStore;
    int fFolder = -1; // the checked pipe folder; the pipes are reached through it, so it cannot be swapped
    std::mutex fMessagesMutex;
    std::deque<std::string> fMessages; // guarded by fMessagesMutex
};
using pDravelInterprocessConnection = std::shared_ptr<cDravelInterprocessConnection>;

// The retries of one send: attempts 0 to 5, waits of k^4 x 50 ms in 50 ms steps before attempts 1, 2, 4 and 5,
// and a fresh connection before attempt 3.
struct cPipeSendSteps
{
    std::function<bool()> attempt;          // true when the message went out
    std::function<void()> renew;            // drops the connection, so the next attempt makes a new one
    std::function<void(int ms)> sleep;      // one step of a wait
    std::function<bool()> shouldStop;       // asked after each step
    std::function<void(int attempt)> retry; // before each waited attempt
};
enum class ePipeSendOutcome
{
    kSent,
    kStopped,
    kFailed
};
ePipeSendOutcome sendOnSchedule(const cPipeSendSteps& steps);

// One window's connections. Any thread: the message thread runs every pipe proc, a pool thread may run a send.
// The table's lock is never held while a send writes or waits: a send holds the connection it uses (shared), and
// the lock of its name keeps sends to one pipe apart. Connections are disconnected under the table's lock, so
// that the pipes a new connection of the name makes are never removed by the old one.
class cPipeTable
{
public:
    cPipeTable();
    ~cPipeTable();
    cPipeTable(const cPipeTable&) = delete;
    cPipeTable& operator=(const cPipeTable&) = delete;

    // The connection of the name, made first when there is none: connecting in a helper copy, creating in a main
    // copy. A failure throws and leaves the table unchanged.
    pDravelInterprocessConnection getOrCreateConnection(const Model::pStore& store, const std::string& name);
    // "createNamedPipe": "Helper process is not allowed to create named pipes" in a helper copy.
    void createNamedPipe(const Model::pStore& store, const std::string& name);
    // Disconnects and drops the connection of the name; an unknown name does nothing.
    void disconnectNamedPipe(const std::string& name);
    // "sendToNamedPipe": returns quietly when shouldStop says so during a wait; throws "sendToNamedPipe failed"
    // when every attempt failed.
    void sendToNamedPipe(const Model::pStore& store, const std::string& name, const std::string& message,
                         const std::function<bool()>& shouldStop);
    // "receiveMessage": the oldest message of the name's connection, "" for none.
    std::string receiveMessage(const Model::pStore& store, const std::string& name);

    // Disconnects and drops every connection (the window's teardown).
    void closeAll();

    // The wait step of sends (tests shorten it); std::this_thread::sleep_for by default.
    void setSleeper(std::function<void(int ms)> sleeper);

private:
    // Disconnects and removes the name's connection; false when there is none.
    bool drop(const std::string& name);
    std::shared_ptr<std::mutex> sendLock(const std::string& name);

    std::recursive_mutex fPipeMutex;
    std::unordered_map<std::string, pDravelInterprocessConnection> fPipeConnections; // guarded by fPipeMutex
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> fSendLocks;         // guarded by fPipeMutex
    std::function<void(int ms)> fSleeper;                                            // guarded by fPipeMutex
};

// Registers "createNamedPipe", "disconnectNamedPipe", "sendToNamedPipe", "receiveMessage" and
// "broadcastMessage".
void registerPipeProcs();
