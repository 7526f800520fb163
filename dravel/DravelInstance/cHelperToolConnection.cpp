#include "dravel/DravelInstance/cHelperToolConnection.h"

#include "helpertool/protocol/HelperFrameIO.h"
#include "platform/common/LogUtils.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace HelperToolFunctions {

using namespace HelperProtocol;

namespace {

// A hung service must not block the caller for good.
constexpr int kReplySeconds = 10;

int makeSocket()
{
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

eXpcEvent eventForStreamError(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ECONNABORTED ? eXpcEvent::kConnectionInterrupted
                                                                          : eXpcEvent::kOtherError;
}

} // namespace

const char* describe(eXpcEvent event)
{
    switch (event) {
    case eXpcEvent::kConnectionInterrupted:
        return "XPC event: XPC_ERROR_CONNECTION_INTERRUPTED";
    case eXpcEvent::kConnectionInvalid:
        return "XPC event: XPC_ERROR_CONNECTION_INVALID";
    case eXpcEvent::kOtherError:
        return "XPC event: Other error";
    case eXpcEvent::kNone:
    case eXpcEvent::kMessage:
        break;
    }
    return "XPC Unexpected event";
}

std::unique_ptr<cHelperToolConnection> cHelperToolConnection::create(cServiceEndpoint endpoint)
{
    const int fd = makeSocket();
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<cHelperToolConnection>(new cHelperToolConnection(std::move(endpoint), fd));
}

cHelperToolConnection::cHelperToolConnection(cServiceEndpoint endpoint, int fd)
    : fEndpoint(std::move(endpoint)), fFd(fd)
{}

cHelperToolConnection::~cHelperToolConnection()
{
    closeSocket();
}

void cHelperToolConnection::cancel()
{
    closeSocket();
    fInvalid = true;
}

void cHelperToolConnection::closeSocket()
{
    if (fFd >= 0)
        close(fFd);
    fFd = -1;
    fConnected = false;
}

eXpcEvent cHelperToolConnection::fail(eXpcEvent event)
{
    if (event == eXpcEvent::kConnectionInvalid) {
        fInvalid = true;
        closeSocket();
    } else if (fConnected) {
        // A stream that failed mid-request is out of step with the service: the next request starts afresh.
        closeSocket();
    }
    if (fHandler)
        fHandler(event);
    return event;
}

eXpcEvent cHelperToolConnection::connectAndCheckPeer()
{
    if (fFd < 0 && (fFd = makeSocket()) < 0)
        return eXpcEvent::kOtherError;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fEndpoint.socketPath.size() >= sizeof address.sun_path)
        return eXpcEvent::kOtherError;
    std::memcpy(address.sun_path, fEndpoint.socketPath.c_str(), fEndpoint.socketPath.size() + 1);
    int result;
    do {
        result = connect(fFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return errno == ENOENT || errno == ECONNREFUSED ? eXpcEvent::kConnectionInvalid : eXpcEvent::kOtherError;
    // Requests ask a root service to start programs: anyone else listening at the socket is not the tool.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != fEndpoint.uid)
        return eXpcEvent::kConnectionInvalid;
    const timeval limit{kReplySeconds, 0};
    if (setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return eXpcEvent::kOtherError;
    fConnected = true;
    return eXpcEvent::kNone;
}

bool cHelperToolConnection::endIfUnaskedFrameWaits()
{
    char byte;
    if (!fConnected)
        return false;
    const ssize_t waiting = recv(fFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (waiting == 0) {
        // The tool closed a connection left idle: the request goes out on a new one.
        closeSocket();
        return false;
    }
    if (waiting < 0)
        return false;
    QIM::trace(QIM::ERROR, "%s",
               "helper tool connection: a frame arrived that no request asked for; connection closed");
    closeSocket();
    if (fHandler)
        fHandler(eXpcEvent::kMessage);
    return true;
}

eXpcEvent cHelperToolConnection::sendMessageWithReplySync(const cMessage& request, cMessage& reply)
{
    reply = cMessage();
    if (fInvalid)
        return fail(eXpcEvent::kConnectionInvalid);
    endIfUnaskedFrameWaits();
    if (!fConnected) {
        const eXpcEvent connected = connectAndCheckPeer();
        if (connected != eXpcEvent::kNone) {
            if (connected != eXpcEvent::kConnectionInvalid)
                closeSocket();
            return fail(connected);
        }
    }
    if (const int error = writeFrame(fFd, request); error != 0)
        return fail(eventForStreamError(error));
    const cReadResult read = readFrame(fFd, reply);
    switch (read.status) {
    case eReadStatus::kOk:
        return eXpcEvent::kNone;
    case eReadStatus::kClosed:
    case eReadStatus::kInterrupted:
        return fail(eXpcEvent::kConnectionInterrupted);
    case eReadStatus::kMalformed:
        return fail(eXpcEvent::kOtherError);
    case eReadStatus::kError:
    case eReadStatus::kTimedOut:
        break;
    }
    if (read.status == eReadStatus::kTimedOut || read.error == EAGAIN || read.error == EWOULDBLOCK) {
        QIM::trace(QIM::ERROR, "helper tool connection: no reply within %d s; connection closed", kReplySeconds);
        return fail(eXpcEvent::kConnectionInvalid);
    }
    return fail(eventForStreamError(read.error));
}

} // namespace HelperToolFunctions
