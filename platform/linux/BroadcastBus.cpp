#include "platform/linux/BroadcastBus.h"

#include "platform/linux/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace QIM {

namespace {

const char kBusFolderName[] = "com.qimaudio.bcast";
const char kMainSuffix[] = ".main";

std::atomic<unsigned> gNextMemberNumber{0};

std::string errorText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Paths go through the folder's descriptor, so a folder swapped for a link after the checks is never followed.
std::string pathInFolder(int folder, const std::string& name)
{
    return "/proc/self/fd/" + std::to_string(folder) + (name.empty() ? "" : "/" + name);
}

bool toSocketAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// "<pid>-<number>" with ".main" for a main copy.
bool isMemberName(const char* name)
{
    const char* p = name;
    auto digits = [&p] {
        const char* start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p != start;
    };
    if (!digits() || *p++ != '-' || !digits())
        return false;
    return *p == 0 || std::strcmp(p, kMainSuffix) == 0;
}

bool isMainCopyName(const std::string& name)
{
    const size_t suffix = sizeof(kMainSuffix) - 1;
    return name.size() > suffix && name.compare(name.size() - suffix, suffix, kMainSuffix) == 0;
}

std::vector<std::string> readMemberNames(int folder)
{
    std::vector<std::string> names;
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir))
        if ((entry->d_type == DT_SOCK || entry->d_type == DT_UNKNOWN) && isMemberName(entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// 0 or the errno of the failed send; address null for a connected socket.
int sendWithoutWaiting(int socket, const std::string& bytes, const sockaddr_un* address)
{
    for (;;) {
        if (sendto(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(address), address ? sizeof(*address) : 0) >= 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// Members whose queues were full, each with a socket connected to it so that poll reports when it has room.
class cFullMembers
{
public:
    cFullMembers() = default;
    ~cFullMembers()
    {
        for (const pollfd& entry : fPolled)
            close(entry.fd);
    }
    cFullMembers(const cFullMembers&) = delete;
    cFullMembers& operator=(const cFullMembers&) = delete;

    // 0, or the errno of the failed connect.
    int add(const std::string& name, const sockaddr_un& address)
    {
        cDescriptor connected(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (connected.get() < 0)
            return EAGAIN;
        while (connect(connected.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            if (errno != EINTR)
                return errno;
        fNames.push_back(&name);
        fPolled.push_back({connected.release(), POLLOUT, 0});
        return 0;
    }
    size_t size() const { return fNames.size(); }
    const std::string& name(size_t i) const { return *fNames[i]; }
    int socketOf(size_t i) const { return fPolled[i].fd; }
    void remove(size_t i)
    {
        close(fPolled[i].fd);
        fPolled.erase(fPolled.begin() + static_cast<std::ptrdiff_t>(i));
        fNames.erase(fNames.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Until one has room, one fails, or the time is up.
    void wait(std::chrono::milliseconds limit)
    {
        poll(fPolled.data(), fPolled.size(), static_cast<int>(limit.count()));
    }

private:
    std::vector<const std::string*> fNames;
    std::vector<pollfd> fPolled;
};

// Sends bytes from socket to the named members of the bus in folder. Sockets of processes that are gone are
// removed. With firstOnly it stops at the first member that took it. Returns how many took it.
size_t sendToMembers(int socket, int folder, const std::vector<std::string>& names, const std::string& bytes,
                     bool firstOnly, const tBroadcastTrace& trace)
{
    size_t reached = 0;
    const auto settle = [&](const std::string& name, int error) {
        if (error == 0)
            ++reached;
        else if (error == ECONNREFUSED) // a socket left by an ended process
            unlinkat(folder, name.c_str(), 0);
        else if (error != ENOENT && error != EPIPE && trace) // those two: a member leaving
            trace("broadcast bus: not sent to " + name + ": " + std::strerror(error));
    };
    // A member whose queue is full is waited for, all of them at once, after the others were served. Its reader
    // drains on its own thread, so a live member makes room within moments even on a loaded machine; one that
    // stays full past the wait is stopped or stuck and must not hold up the sender for longer.
    cFullMembers full;
    for (const std::string& name : names) {
        sockaddr_un address{};
        if (!toSocketAddress(pathInFolder(folder, name), address))
            continue;
        int error = sendWithoutWaiting(socket, bytes, &address);
        if (error == EAGAIN && (error = full.add(name, address)) == 0)
            continue;
        settle(name, error);
        if (firstOnly && reached > 0)
            return reached;
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (full.size() > 0) {
        for (size_t i = 0; i < full.size();) {
            const int error = sendWithoutWaiting(full.socketOf(i), bytes, nullptr);
            if (error == EAGAIN) {
                ++i;
                continue;
            }
            settle(full.name(i), error);
            full.remove(i);
            if (firstOnly && reached > 0)
                return reached;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (full.size() == 0 || left.count() <= 0)
            break;
        full.wait(left + std::chrono::milliseconds(1));
    }
    for (size_t i = 0; i < full.size(); ++i)
        settle(full.name(i), EAGAIN);
    return reached;
}

} // namespace

cBroadcastBusPlace broadcastBusOfCurrentUser()
{
    return privateFolderOfCurrentUser(kBusFolderName);
}

bool broadcastBusOfFolderOwner(const std::string& ownerFolder, cBroadcastBusPlace& place, std::string& failure)
{
    return privateFolderOfFolderOwner(ownerFolder, kBusFolderName, place, failure);
}

std::unique_ptr<cBroadcastBus> cBroadcastBus::join(cOptions options, std::string& failure)
{
    std::unique_ptr<cBroadcastBus> bus(new cBroadcastBus());
    bus->fOptions = std::move(options);
    const cBroadcastBusPlace& place = bus->fOptions.place;
    bus->fFolder = openPrivateFolder(place, true, failure);
    if (bus->fFolder < 0)
        return nullptr;
    bus->fSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (bus->fSocket < 0 || setsockopt(bus->fSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        failure = errorText("cannot make the bus socket", errno);
        return nullptr;
    }
    // The bound file takes the socket's mode: only the owner (and root) may send to it.
    fchmod(bus->fSocket, 0600);
    bus->fName = std::to_string(getpid()) + "-" + std::to_string(gNextMemberNumber++) +
                 (bus->fOptions.mainCopy ? kMainSuffix : "");
    sockaddr_un address{};
    if (!toSocketAddress(pathInFolder(bus->fFolder, bus->fName), address)) {
        failure = "bus socket path too long";
        return nullptr;
    }
    int bound = bind(bus->fSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (bound != 0 && errno == EADDRINUSE) {
        // Left by an ended process that had this process id.
        unlinkat(bus->fFolder, bus->fName.c_str(), 0);
        bound = bind(bus->fSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    }
    if (bound != 0) {
        failure = errorText("cannot bind " + place.folder + "/" + bus->fName, errno);
        return nullptr;
    }
    bus->fBound = true;
    if (geteuid() != place.owner &&
        fchownat(bus->fFolder, bus->fName.c_str(), place.owner, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) {
        failure = errorText("cannot hand the bus socket to its user", errno);
        return nullptr;
    }
    // Without a watch (the user's inotify limit reached) every send reads the folder anew.
    bus->fWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (bus->fWatch >= 0 && inotify_add_watch(bus->fWatch, pathInFolder(bus->fFolder, "").c_str(),
                                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        close(bus->fWatch);
        bus->fWatch = -1;
    }
    bus->fReceiver = std::thread([raw = bus.get()] { raw->receiveLoop(); });
    return bus;
}

cBroadcastBus::~cBroadcastBus()
{
    // Gone from the folder first, so that senders stop finding it; then the blocked receive returns.
    if (fBound)
        unlinkat(fFolder, fName.c_str(), 0);
    if (fReceiver.joinable()) {
        fStopping = true;
        shutdown(fSocket, SHUT_RD);
        fReceiver.join();
    }
    for (int fd : {fWatch, fSocket, fFolder})
        if (fd >= 0)
            close(fd);
}

std::string cBroadcastBus::socketPath() const
{
    return fOptions.place.folder + "/" + fName;
}

void cBroadcastBus::trace(const std::string& line) const
{
    if (fOptions.trace)
        fOptions.trace(line);
}

const std::vector<std::string>& cBroadcastBus::currentMembers()
{
    bool changed = !fMembersRead || fWatch < 0;
    alignas(inotify_event) char events[4096];
    while (fWatch >= 0 && read(fWatch, events, sizeof(events)) > 0)
        changed = true;
    if (changed) {
        fMembers = readMemberNames(fFolder);
        // Others first: the own copy is the one nobody waits for.
        for (size_t i = 0; i < fMembers.size(); ++i)
            if (fMembers[i] == fName) {
                std::swap(fMembers[i], fMembers.back());
                break;
            }
        fMembersRead = true;
    }
    return fMembers;
}

size_t cBroadcastBus::send(const std::string& text)
{
    const std::string bytes = encodeBroadcastDatagram(cBroadcastDatagram::kMessage, text);
    if (bytes.empty()) {
        trace("broadcast bus: message of " + std::to_string(text.size()) + " bytes too long, not sent");
        return 0;
    }
    std::lock_guard<std::mutex> lock(fMembersLock);
    return sendToMembers(fSocket, fFolder, currentMembers(), bytes, false, fOptions.trace);
}

void cBroadcastBus::receiveLoop()
{
    std::vector<char> buffer(kBroadcastDatagramMax);
    while (receiveOne(buffer)) {
    }
}

bool cBroadcastBus::receiveOne(std::vector<char>& buffer)
{
    iovec part{buffer.data(), buffer.size()};
    // Room for the credentials and some descriptors, which are closed unread.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t size = recvmsg(fSocket, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (size < 0) {
        if (errno == EINTR)
            return true;
        trace(errorText("broadcast bus: receiving stopped", errno));
        return false;
    }
    // The socket was shut down for reading: an empty datagram is only malformed while the bus is not leaving.
    if (size == 0 && fStopping)
        return false;
    const ucred* credentials = nullptr;
    bool descriptors = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
            credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        if (c->cmsg_type == SCM_RIGHTS) {
            descriptors = true;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                close(fd);
            }
        }
    }
    cReceived received;
    std::string refused;
    if (!credentials)
        refused = "no sender credentials";
    else {
        received.pid = credentials->pid;
        received.uid = credentials->uid;
        if (credentials->uid != fOptions.place.owner && credentials->uid != 0)
            refused = "sender uid " + std::to_string(credentials->uid) + " is not the bus's user";
        else if (descriptors || (message.msg_flags & MSG_CTRUNC))
            refused = "carries descriptors";
        else if ((message.msg_flags & MSG_TRUNC) || static_cast<size_t>(size) > buffer.size())
            refused = "oversized (" + std::to_string(size) + " bytes)";
        else
            refused = decodeBroadcastDatagram(buffer.data(), static_cast<size_t>(size), received.datagram);
        if (refused.empty() && received.datagram.kind == cBroadcastDatagram::kLaunch && !fOptions.mainCopy)
            refused = "launch sent to a copy that is not the main one";
    }
    if (!refused.empty()) {
        trace("broadcast bus: dropped a datagram from pid " + std::to_string(received.pid) + ": " + refused);
        return true;
    }
    if (fOptions.onReceive)
        fOptions.onReceive(received);
    return true;
}

bool forwardLaunchToMainCopy(const cBroadcastBusPlace& place, const std::string& commandLine,
                             const std::string& urlMarker, const tBroadcastTrace& trace)
{
    if (urlMarker.empty() || commandLine.find(urlMarker) == std::string::npos)
        return false;
    const std::string bytes = encodeBroadcastDatagram(cBroadcastDatagram::kLaunch, commandLine);
    std::string failure;
    cDescriptor folder(openPrivateFolder(place, false, failure));
    if (folder.get() < 0 || bytes.empty()) {
        if (trace)
            trace("broadcast bus: launch not forwarded: " + (bytes.empty() ? "command line too long" : failure));
        return false;
    }
    std::vector<std::string> mains;
    for (std::string& name : readMemberNames(folder.get()))
        if (isMainCopyName(name))
            mains.push_back(std::move(name));
    cDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return socket.get() >= 0 && sendToMembers(socket.get(), folder.get(), mains, bytes, true, trace) > 0;
}

} // namespace QIM
