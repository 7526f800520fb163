#pragma once
// The client's connection to the privileged helper tool's service: a Unix stream socket carrying one request
// frame and one reply frame at a time. It behaves as the platform's service connections do elsewhere: making
// one never fails for a missing service, the first request finds out; an interrupted connection, and one the
// service closed while no request was under way (it ends idle clients), is opened again by the next request; an
// invalid one (no service, or a peer that is not the expected user) stays invalid, and so does one whose service
// leaves a request without a reply for 10 s. Every failure is also handed to the event handler. Owned and used by
// one thread.

#include "helpertool/protocol/HelperMessage.h"

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

namespace HelperToolFunctions {

// What a request or the event handler can meet, named as the client's traces name them.
enum class eXpcEvent
{
    kNone,
    kConnectionInterrupted, // the stream ended or broke while a request was under way
    kConnectionInvalid,     // no service at the socket, or a peer that is not the service's user
    kOtherError,            // anything else: a malformed reply, a failed read or write
    kMessage                // a message nobody asked for
};

const char* describe(eXpcEvent event);

// The socket of the helper tool's service and the user the service must run as.
struct cServiceEndpoint
{
    std::string socketPath;
    uid_t uid = 0;
};

class cHelperToolConnection
{
public:
    using tEventHandler = std::function<void(eXpcEvent)>;

    // Null only when no socket could be made at all.
    static std::unique_ptr<cHelperToolConnection> create(cServiceEndpoint endpoint);
    ~cHelperToolConnection();
    cHelperToolConnection(const cHelperToolConnection&) = delete;
    cHelperToolConnection& operator=(const cHelperToolConnection&) = delete;

    void setEventHandler(tEventHandler handler) { fHandler = std::move(handler); }
    // Sends request and waits for its reply; kNone with reply filled, or the failure (after the handler saw it).
    eXpcEvent sendMessageWithReplySync(const HelperProtocol::cMessage& request, HelperProtocol::cMessage& reply);
    // Closes the connection; later requests fail as invalid.
    void cancel();

private:
    cHelperToolConnection(cServiceEndpoint endpoint, int fd);
    eXpcEvent connectAndCheckPeer();
    // One reply per request: bytes waiting before a request belong to no request, and read as its reply they would
    // hand it another's answer. The connection then ends (traced, and kMessage to the handler); the request goes
    // out on a new one. A connection the service closed ends quietly, and the request goes out on a new one too.
    bool endIfUnaskedFrameWaits();
    eXpcEvent fail(eXpcEvent event);
    void closeSocket();

    cServiceEndpoint fEndpoint;
    int fFd; // the socket; -1 after an interruption until the next request reconnects
    bool fConnected = false;
    bool fInvalid = false; // sticky: no request is sent again
    tEventHandler fHandler;
};

} // namespace HelperToolFunctions
