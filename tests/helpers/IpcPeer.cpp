// The other copy of the application for the tests of pipes, shared memory and broadcasts: runs one script and
// reports each step as a line on standard output.
// Usage:
//   dravel_ipc_peer pipe <name> [command-line arguments...]  the connecting end with those arguments (a helper copy
//       with "appMode=Helper"): tries to create the pipe ("create: " + the error), sends "hello from helper",
//       waits up to 30 s for a message M and answers "pong:" + M ("done")
//   dravel_ipc_peer shm <name> <text>      writes text into the block (made when missing), "done"
//   dravel_ipc_peer bus <prefix>           joins the user's bus ("joined"), waits up to 30 s for a message
//       starting with prefix ("heard " + the message)
//   dravel_ipc_peer wave                   loads the waveform archive of the block "SharedWaveformData"
//       ("loaded " + the three curve sizes, the position, the phase and the last marker)

#include "dravel/DravelGUI/procs/NamedPipes.h"
#include "dravel/DravelGUI/procs/SharedMemoryBlocks.h"
#include "dravel/WaveformDrawing/WaveformArchive.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/common/model/ModelStore.h"
#include "platform/linux/BroadcastBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto kPatience = std::chrono::seconds(30);

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int runPipe(const std::string& name, std::vector<std::string> arguments)
{
    DravelStandalone::setCommandLineArgs(std::move(arguments));
    const Model::pStore store = ModelStore_createInstance(100);
    cPipeTable table;
    try {
        table.createNamedPipe(store, name);
        say("create: no error");
    } catch (const std::exception& e) {
        say(std::string("create: ") + e.what());
    }
    const auto never = [] { return false; };
    table.sendToNamedPipe(store, name, "hello from helper", never);
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        const std::string message = table.receiveMessage(store, name);
        if (!message.empty()) {
            table.sendToNamedPipe(store, name, "pong:" + message, never);
            say("done");
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("nothing received");
    return 1;
}

int runBlock(const std::string& name, const std::string& text)
{
    cSharedMemoryData block(name.c_str(), 20000);
    block.use(20000);
    block.write(0, text.c_str(), text.size() + 1);
    say("done");
    return 0;
}

int runWave()
{
    cSharedMemoryData block("SharedWaveformData", 20000);
    block.use(20000);
    std::vector<uint8_t> bytes(20000);
    block.read(0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    const WaveformDrawing::cWaveformData wave = WaveformDrawing::loadWaveformArchive(bytes.data(), bytes.size());
    char phase[32];
    std::snprintf(phase, sizeof phase, "%g", double(wave.fPhase));
    say("loaded " + std::to_string(wave.fPeaks.size()) + " " + std::to_string(wave.fPeaks2.size()) + " " +
        std::to_string(wave.fMarkers.size()) + " position " + std::to_string(wave.fPosition) + " phase " + phase +
        " last " + std::to_string(wave.fMarkers.empty() ? 0.0f : wave.fMarkers.back()));
    return 0;
}

int runBus(const std::string& prefix)
{
    std::mutex lock;
    std::condition_variable arrived;
    std::string heard;
    QIM::cBroadcastBus::cOptions options;
    options.place = QIM::broadcastBusOfCurrentUser();
    options.onReceive = [&](const QIM::cBroadcastBus::cReceived& received) {
        const std::string& text = received.datagram.text;
        if (text.compare(0, prefix.size(), prefix) != 0)
            return;
        std::lock_guard<std::mutex> guard(lock);
        heard = text;
        arrived.notify_all();
    };
    std::string failure;
    auto bus = QIM::cBroadcastBus::join(options, failure);
    if (!bus) {
        say("not joined: " + failure);
        return 1;
    }
    say("joined");
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, kPatience, [&] { return !heard.empty(); })) {
        say("nothing heard");
        return 1;
    }
    say("heard " + heard);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() >= 2 && args[0] == "pipe")
            return runPipe(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
        if (args.size() == 3 && args[0] == "shm")
            return runBlock(args[1], args[2]);
        if (args.size() == 2 && args[0] == "bus")
            return runBus(args[1]);
        if (args.size() == 1 && args[0] == "wave")
            return runWave();
    } catch (const std::exception& e) {
        say(std::string("error: ") + e.what());
        return 1;
    }
    return 2;
}
