#pragma once
// The broadcast bus between the copies of the application run by one user: a private (0700) folder of Unix
// datagram sockets, one per joined process. A send goes to every socket in the folder, the sender's own too, and
// removes the sockets of processes that are gone. A datagram counts only when the kernel's credentials name the
// folder's owner or root, and only up to kBroadcastDatagramMax bytes; anything else is dropped with a trace.
// A root process joins the bus of the user whose folders it was handed (the root helper copy: its "user"
// folder's owner), so both copies of that user meet on one bus.
//
// What arrives is handed to a callback on the bus's own receive thread; the application moves it on to its
// message thread.

#include "platform/linux/BroadcastDatagram.h"
#include "platform/linux/PrivateFolder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace QIM {

// Where one user's bus lies.
using cBroadcastBusPlace = cPrivateFolder;

// The calling user's bus: $XDG_RUNTIME_DIR/com.qimaudio.bcast, else in the user's cache folder.
cBroadcastBusPlace broadcastBusOfCurrentUser();

// The bus of the owner of ownerFolder, for a root process acting for that user. The owner's runtime folder
// /run/user/<uid> is used when it exists and is the owner's, else <home>/.cache. ownerFolder itself must not be a
// symbolic link. Returns false with the reason in failure.
bool broadcastBusOfFolderOwner(const std::string& ownerFolder, cBroadcastBusPlace& place, std::string& failure);

using tBroadcastTrace = std::function<void(const std::string&)>;

// One process's membership of a bus: its socket and the thread that receives on it.
class cBroadcastBus
{
public:
    struct cReceived
    {
        cBroadcastDatagram datagram;
        pid_t pid = 0; // of the sender, from the kernel
        uid_t uid = 0;
    };
    using tReceive = std::function<void(const cReceived&)>;

    struct cOptions
    {
        cBroadcastBusPlace place;
        // Main copies also take launches forwarded by later copies (forwardLaunchToMainCopy); other members
        // drop them.
        bool mainCopy = false;
        // Called on the receive thread, one datagram at a time.
        tReceive onReceive;
        // Dropped datagrams and refused sends; may be empty.
        tBroadcastTrace trace;
    };

    // Creates the bus folder when needed (owned by place.owner) and binds this process's socket; null with the
    // reason in failure when the folder is not a private folder of place.owner or the socket cannot be bound.
    static std::unique_ptr<cBroadcastBus> join(cOptions options, std::string& failure);

    // Stops the receive thread (no callback runs after it) and removes the socket.
    ~cBroadcastBus();
    cBroadcastBus(const cBroadcastBus&) = delete;
    cBroadcastBus& operator=(const cBroadcastBus&) = delete;

    // Sends text as a message to every member, this one included. Returns how many sockets took it; 0 for a text
    // too long for one datagram. A member whose queue is full is waited for, up to seconds; only one that stays
    // full that long (stopped or stuck) misses the message, with a trace. Any thread.
    size_t send(const std::string& text);

    // This member's socket, as a path and by name within the folder.
    std::string socketPath() const;
    const std::string& socketName() const { return fName; }

private:
    cBroadcastBus() = default;
    void receiveLoop();
    // False once the receive thread is to end.
    bool receiveOne(std::vector<char>& buffer);
    void trace(const std::string& line) const;
    // The names of the members, read anew when the folder changed since the last read. Under fMembersLock.
    const std::vector<std::string>& currentMembers();

    cOptions fOptions;
    std::string fName;
    int fFolder = -1; // the bus folder, opened without following a link
    int fSocket = -1;
    int fWatch = -1;     // inotify on the folder: a member came or went
    bool fBound = false; // the socket's file is this member's to remove
    std::mutex fMembersLock;
    std::vector<std::string> fMembers; // guarded by fMembersLock
    bool fMembersRead = false;         // guarded by fMembersLock
    std::atomic<bool> fStopping{false};
    std::thread fReceiver;
};

// A launch that carries urlMarker (a link opened through the product's URL scheme) is meant for the main copy
// already running, if there is one: sends commandLine to the first main copy on the bus at place that takes it.
// True when one did (the launching copy then ends); false when commandLine lacks the marker or no main copy runs.
bool forwardLaunchToMainCopy(const cBroadcastBusPlace& place, const std::string& commandLine,
                             const std::string& urlMarker, const tBroadcastTrace& trace = {});

} // namespace QIM
