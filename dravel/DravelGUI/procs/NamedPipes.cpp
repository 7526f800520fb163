/*
 * Carries text messages over named pipes, with one table of connections per window. A proc fetches
 * the window's table, which finds the connection by name or makes it; incoming messages are queued
 * by the connection's reading thread until receiveMessage takes them off. Sending runs through
 * sendOnSchedule, which knows nothing of pipes and works only through the callbacks
 * sendToNamedPipe gives it. Locks are taken in a fixed order: the lock of the name first, then the
 * table's lock, and the latter only briefly during a send. Broadcasting bypasses the table and
 * goes straight to the bus.
 */
#include "dravel/DravelGUI/procs/NamedPipes.h"

#include "dravel/DravelGUI/CallbackContext.h"
#include "dravel/DravelGUI/CheckStopExecutor.h"
#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/ActingUser.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/DravelStandalone/BroadcastBusDelivery.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/cScopedPerformanceCounter.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

namespace {

const char kPipeFolderName[] = "com.qimaudio.pipes";
const size_t kPipeNameMax = 100;

QIM::cInstancedPerfData gMessageReceivedPerf;

bool infoOn()
{
    return gLogUtilsTraceInfo || gLogUtilsTraceVerbose;
}

// Returns an open descriptor that the caller must close, or -1 with the cause in failure.
int openPipeFolder(bool create, std::string& failure)
{
    QIM::cPrivateFolder place;
    if (!privateFolderOfActingUser(kPipeFolderName, place, failure))
        return -1;
    return QIM::openPrivateFolder(place, create, failure);
}

} // namespace

void checkPipeName(const std::string& name)
{
    // The two dot names consist of permitted characters, so the loop below would let them through;
    // they are refused here.
    bool valid = !name.empty() && name.size() <= kPipeNameMax && name != "." && name != "..";
    // Plain ranges keep the test independent of the locale. As a slash is not among them, "a/b"
    // fails and a name stays a single entry directly inside the pipe folder.
    for (const char c : name)
        valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-');
    if (!valid)
        QIM_THROW(std::runtime_error("invalid pipe name: " + name));
}

// The false passed to the base makes JUCE call back on the connection's own thread, not the
// message thread, hence the mutex around the queue. The number is the header that marks messages,
// and both ends must use the same one or they will not understand each other.
cDravelInterprocessConnection::cDravelInterprocessConnection(const Model::pStore& store, bool create,
                                                             const std::string& name)
    : juce::InterprocessConnection(false, 0xF2B49E2C), fStore(store)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "cDravelInterprocessConnection::cDravelInterprocessConnection(const Model::pStore &, bool, const "
                "std::string &)");
    // Checked before the name becomes part of a path and before the folder is opened, so a bad
    // name leaves nothing to undo.
    checkPipeName(name);
    const std::string failed = (create ? "Failed to create pipe: " : "Failed to connect to pipe: ") + name;
    std::string failure;
    fFolder = openPipeFolder(create, failure);
    if (fFolder < 0) {
        QIM::trace(QIM::ERROR, "named pipe folder refused: %s", failure.c_str());
        QIM_THROW(std::runtime_error(failed));
    }
    // The path leads through the open descriptor: with fFolder 12 and the name "sync" it is
    // /proc/self/fd/12/sync. It works only while that descriptor is open, so fFolder must stay
    // open as long as the pipes are in use.
    const juce::String path = juce::String("/proc/self/fd/") + juce::String(fFolder) + "/" + juce::String(name);
    // The -1 means no time limit on pipe operations. The false lets the creating end accept a pipe
    // that already exists under the path.
    const bool done = create ? createPipe(path, -1, false) : connectToPipe(path, -1);
    if (!done) {
        // A constructor that throws gets no destructor call, so the folder has to be closed by
        // hand here.
        close(fFolder);
        fFolder = -1;
        QIM_THROW(std::runtime_error(failed));
    }
}

cDravelInterprocessConnection::~cDravelInterprocessConnection()
{
    // No callback may reach this object once its members go; the pipes are unlinked through the folder.
    disconnect();
    if (fFolder >= 0)
        close(fFolder);
}

void cDravelInterprocessConnection::connectionMade()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual void cDravelInterprocessConnection::connectionMade()");
}

void cDravelInterprocessConnection::connectionLost()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual void cDravelInterprocessConnection::connectionLost()");
}

void cDravelInterprocessConnection::messageReceived(const juce::MemoryBlock& message)
{
    // Runs on the reading thread. It must not take the table's lock: disconnect is called with
    // that lock held and may wait for this thread to finish.
    std::lock_guard<std::mutex> lock(fMessagesMutex);
    QIM::cScopedLoggingContext context(contextName("messageReceived"), fStore->getInstanceId());
    QIM::cScopedPerformanceCounter counter(fStore, gMessageReceivedPerf, contextName("messageReceived"));
    std::string text = message.toString().toStdString();
    if (infoOn())
        QIM::trace(QIM::INFO, "DravelInterprocessConnection messageReceived: %s", text.c_str());
    fMessages.push_back(std::move(text));
}

std::string cDravelInterprocessConnection::receiveMessage()
{
    std::lock_guard<std::mutex> lock(fMessagesMutex);
    // Does not wait for a message; a caller that wants one has to ask again.
    if (fMessages.empty())
        return {};
    std::string text = std::move(fMessages.front());
    fMessages.pop_front();
    if (infoOn())
        QIM::trace(QIM::INFO, "DravelInterprocessConnection receiveMessage: %s", text.c_str());
    return text;
}

// The waits before attempts 1, 2, 4 and 5 are 50 ms, 800 ms, 12.8 s and 31.25 s, so a send that
// fails throughout sleeps for about 45 s. An exception from attempt is not caught and ends the
// schedule at once.
ePipeSendOutcome sendOnSchedule(const cPipeSendSteps& steps)
{
    const int kStepMs = 50;
    for (int k = 0; k <= 5; ++k) {
        // Attempt 3 replaces its wait with a new connection, so it follows attempt 2 directly,
        // without a call to retry or a question to shouldStop.
        if (k == 3) {
            steps.renew();
        } else if (k > 0) {
            steps.retry(k);
            for (int step = 0; step < k * k * k * k; ++step) {
                steps.sleep(kStepMs);
                // Asking after each 50 ms step, and not once per wait, keeps a stop prompt even
                // during the longest wait.
                if (steps.shouldStop())
                    return ePipeSendOutcome::kStopped;
            }
        }
        if (steps.attempt())
            return ePipeSendOutcome::kSent;
    }
    return ePipeSendOutcome::kFailed;
}

cPipeTable::cPipeTable() : fSleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {}

cPipeTable::~cPipeTable()
{
    closeAll();
}

pDravelInterprocessConnection cPipeTable::getOrCreateConnection(const Model::pStore& store, const std::string& name)
{
    // Held from the lookup to the insertion, so two threads asking for the same name cannot both
    // make a connection.
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    auto found = fPipeConnections.find(name);
    if (found != fPipeConnections.end())
        return found->second;
    const bool helper = DravelStandalone::isHelperProcess();
    if (infoOn())
        QIM::trace(QIM::INFO,
                   helper ? "Connecting to named pipe %s" : "Creating named pipe %s in getOrCreateConnection",
                   name.c_str());
    // The entry is added only once construction has succeeded; a throw leaves the name free for
    // another try.
    auto connection = std::make_shared<cDravelInterprocessConnection>(store, !helper, name);
    fPipeConnections.emplace(name, connection);
    return connection;
}

void cPipeTable::createNamedPipe(const Model::pStore& store, const std::string& name)
{
    if (DravelStandalone::isHelperProcess())
        QIM_THROW(std::runtime_error("Helper process is not allowed to create named pipes"));
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    // Creating a name twice is no error: the existing connection and its queued messages stay as
    // they are.
    if (fPipeConnections.count(name) != 0) {
        if (infoOn())
            QIM::trace(QIM::INFO, "procCreateNamedPipe: pipe already exists: %s", name.c_str());
        return;
    }
    if (infoOn())
        QIM::trace(QIM::INFO, "Creating named pipe %s", name.c_str());
    fPipeConnections.emplace(name, std::make_shared<cDravelInterprocessConnection>(store, true, name));
}

bool cPipeTable::drop(const std::string& name)
{
    // Disconnected under the table's lock: a connection made anew under the name must not find the old pipes,
    // which the old one removes as it disconnects. A holder keeps the object, no longer its pipes.
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    auto found = fPipeConnections.find(name);
    if (found == fPipeConnections.end())
        return false;
    found->second->disconnect();
    fPipeConnections.erase(found);
    return true;
}

void cPipeTable::disconnectNamedPipe(const std::string& name)
{
    // Taken here and again inside drop, which is why the mutex is recursive. Holding it across
    // both keeps the trace in step with what is removed.
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    if (fPipeConnections.count(name) != 0 && infoOn())
        QIM::trace(QIM::INFO, "Disconnecting named pipe %s", name.c_str());
    drop(name);
}

// The mutex is made at the first send to a name and stays when the connection is dropped, so a
// send that renews its connection still excludes other sends to that name.
std::shared_ptr<std::mutex> cPipeTable::sendLock(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    auto& entry = fSendLocks[name];
    if (!entry)
        entry = std::make_shared<std::mutex>();
    return entry;
}

void cPipeTable::sendToNamedPipe(const Model::pStore& store, const std::string& name, const std::string& message,
                                 const std::function<bool()>& shouldStop)
{
    // Checked ahead of sendLock so that an invalid name leaves no entry in the lock map.
    checkPipeName(name);
    const std::shared_ptr<std::mutex> nameLock = sendLock(name);
    std::lock_guard<std::mutex> sending(*nameLock);
    // Copied under the table's lock, because setSleeper may replace the original while this send
    // is waiting.
    std::function<void(int)> sleeper;
    {
        std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
        sleeper = fSleeper;
    }
    const juce::MemoryBlock block(message.data(), message.size());
    cPipeSendSteps steps;
    // The lookup releases the table's lock before sendMessage starts. The returned shared pointer
    // lives to the end of the expression, so a concurrent drop can disconnect the object but not
    // destroy it during the write.
    steps.attempt = [&] { return getOrCreateConnection(store, name)->sendMessage(block); };
    steps.renew = [&] { drop(name); };
    steps.sleep = sleeper;
    steps.shouldStop = shouldStop;
    steps.retry = [](int k) {
        if (infoOn())
            QIM::trace(QIM::INFO, "procSendToNamedPipe sendMessage failed, retry %d", k);
    };
    switch (sendOnSchedule(steps)) {
    case ePipeSendOutcome::kSent:
        return;
    case ePipeSendOutcome::kStopped:
        if (infoOn())
            QIM::trace(QIM::INFO, "%s", "procSendToNamedPipe: Aborting send due to exiting thread pool job.");
        return;
    case ePipeSendOutcome::kFailed:
        break;
    }
    QIM_THROW(std::runtime_error("sendToNamedPipe failed"));
}

std::string cPipeTable::receiveMessage(const Model::pStore& store, const std::string& name)
{
    // Asking for a message is enough to make the connection, so this can throw the connection's
    // errors on first use.
    return getOrCreateConnection(store, name)->receiveMessage();
}

void cPipeTable::closeAll()
{
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    // Connections are disconnected explicitly because another thread may still share one, in which
    // case clearing the map would not end it. A second call finds an empty map and does nothing.
    for (auto& entry : fPipeConnections)
        entry.second->disconnect();
    fPipeConnections.clear();
}

void cPipeTable::setSleeper(std::function<void(int ms)> sleeper)
{
    std::lock_guard<std::recursive_mutex> lock(fPipeMutex);
    fSleeper = std::move(sleeper);
}

namespace {

void procCreateNamedPipe(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    cGUIProcsState::of(window).pipes().createNamedPipe(window.getStore(), procStringArgument(args, 1));
}

void procDisconnectNamedPipe(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    cGUIProcsState::of(window).pipes().disconnectNamedPipe(procStringArgument(args, 1));
}

void procSendToNamedPipe(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const std::string name = procStringArgument(args, 1);
    const std::string message = procStringArgument(args, 2);
    cGUIProcsState::of(window).pipes().sendToNamedPipe(window.getStore(), name, message, [&window] {
        // Translates the stop exception into the yes or no that the schedule expects; other
        // exceptions pass through. Capturing window by reference is enough, since the send
        // finishes before this proc returns.
        try {
            window.stopChecker().checkAndStop();
        } catch (const cCheckStopExecutor::xStopExecutor&) {
            return true;
        }
        return false;
    });
}

void procReceiveMessage(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string text =
        cGUIProcsState::of(window).pipes().receiveMessage(window.getStore(), procStringArgument(args, 1));
    // With nothing queued the script gets no result at all, not an empty string.
    if (!text.empty())
        results.push_back(Diluculum::LuaValue(text));
}

void procBroadcastMessage(cLuaGGUIWindow&, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const std::string message = procStringArgument(args, 1);
    cBroadcastBusDelivery::broadcastMessage(juce::String::fromUTF8(message.data(), static_cast<int>(message.size())));
}

} // namespace

void registerPipeProcs()
{
    registerProcProvider("createNamedPipe", procCreateNamedPipe);
    registerProcProvider("disconnectNamedPipe", procDisconnectNamedPipe);
    registerProcProvider("sendToNamedPipe", procSendToNamedPipe);
    registerProcProvider("receiveMessage", procReceiveMessage);
    registerProcProvider("broadcastMessage", procBroadcastMessage);
}
