#pragma once
// A stand-in for the privileged helper tool's service on a socket of the test's choosing, served by a thread of
// the test process (so by the test's own user). It answers as the tool does: its version, an uninstall (it stops
// listening, as the removed tool would, then replies and closes the connection), and the start request. Tests
// can install it again (what the installer would do), change the start reply, or have any request answered by
// raw bytes, after which the connection is closed. Connections are served one after the other.

#include "helpertool/protocol/HelperMessage.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DravelTest {

class cFakeHelperService
{
public:
    explicit cFakeHelperService(std::filesystem::path socketPath);
    ~cFakeHelperService();
    cFakeHelperService(const cFakeHelperService&) = delete;
    cFakeHelperService& operator=(const cFakeHelperService&) = delete;

    // Listens (again) and answers "getVersion" with version; the socket exists when this returns.
    void install(const std::string& version);
    bool installed() const;
    const std::filesystem::path& socketPath() const { return fSocketPath; }

    // What "startTDHelper" answers; by default the tool's reply for a trusted path.
    void setStartReply(HelperProtocol::cMessage reply);
    // The bytes sent in answer to request; the connection is closed after them.
    void setRawReply(const std::string& request, std::string bytes);
    // A second frame sent right after (in the same write as) the reply to request; the connection stays open.
    void setExtraFrame(const std::string& request, HelperProtocol::cMessage extra);

    struct cRequest
    {
        int connection; // 1 for the first connection accepted, and so on
        HelperProtocol::cMessage message;
    };
    std::vector<cRequest> requests() const;
    int connections() const;

private:
    void serve();
    void serveConnection(int fd, int number);
    void stopListeningLocked();
    void wake();

    const std::filesystem::path fSocketPath;
    mutable std::mutex fMutex;
    // All below guarded by fMutex.
    int fListener = -1;
    int fConnection = -1; // the connection being served, so that the destructor can end it
    bool fStopping = false;
    std::string fVersion;
    bool fCustomStartReply = false;
    HelperProtocol::cMessage fStartReply;
    std::map<std::string, std::string> fRawReplies;
    std::map<std::string, HelperProtocol::cMessage> fExtraFrames;
    std::vector<cRequest> fRequests;
    int fConnections = 0;

    int fWake; // eventfd that makes the service thread look at the listener again
    std::thread fThread;
};

} // namespace DravelTest
