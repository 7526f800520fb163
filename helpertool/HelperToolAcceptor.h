#pragma once
// The tool's one process on its listening socket. systemd starts it at the first connection and hands it the
// socket; it accepts every connection itself, so that no user's connections, served or refused, can take the places
// of another user's: it reads the peer's credentials and refuses an unlisted user, or one that holds its share, at
// once in this process, before any process exists for the connection. An admitted connection is served by a process
// of its own. A user refused again and again is closed without a look for a short while. Root has places of its
// own. The process ends when it has served nobody for a while (systemd starts it again) or when it is stopped.

#include "helpertool/HelperToolStart.h"

#include <chrono>
#include <functional>
#include <map>

#include <sys/types.h>

namespace HelperTool {

// The connections one user may hold at once; all users but root together; root.
inline constexpr unsigned kConnectionsPerUser = 4;
inline constexpr unsigned kUserConnections = 8;
inline constexpr unsigned kRootConnections = 4;

struct cAdmissionLimits
{
    unsigned perUser = kConnectionsPerUser;
    unsigned users = kUserConnections;
    unsigned root = kRootConnections;
    // A user refused this many times within the window is refused without a look (nothing logged, no list read)
    // for the penalty.
    unsigned refusalsBeforePenalty = 8;
    std::chrono::milliseconds refusalWindow{1000};
    std::chrono::milliseconds penalty{1000};
};

enum class eAdmission
{
    kAdmitted,
    kNotListed, // neither root nor in the allow-list
    kAtShare,   // holds perUser (root: root) connections already
    kFull,      // the users together hold all of theirs
    kPenalised  // refused too often of late
};

// Who holds how many connections, and who was refused how often. Not thread-safe: the acceptor's one thread.
class cAdmission
{
public:
    explicit cAdmission(cAdmissionLimits limits = {}) : fLimits(limits) {}

    // Whether uid's new connection is served; an admitted one holds its place until release. isListed is asked
    // only for a user besides root that is not under a penalty. penaltyBegins is set when this refusal starts one.
    eAdmission admit(uid_t uid, std::chrono::steady_clock::time_point now, const std::function<bool(uid_t)>& isListed,
                     bool& penaltyBegins);
    void release(uid_t uid);
    unsigned held() const { return fUsersHeld + fRootHeld; }
    const cAdmissionLimits& limits() const { return fLimits; }

private:
    struct cRefusals
    {
        std::chrono::steady_clock::time_point windowStart;
        unsigned count = 0;
        std::chrono::steady_clock::time_point penaltyEnd;
    };
    eAdmission refuse(uid_t uid, eAdmission why, std::chrono::steady_clock::time_point now, bool& penaltyBegins);

    cAdmissionLimits fLimits;
    std::map<uid_t, unsigned> fHeld;
    unsigned fUsersHeld = 0;
    unsigned fRootHeld = 0;
    std::map<uid_t, cRefusals> fRefusals;
};

struct cAcceptor
{
    tLogSink log;
    // Whether a user besides root is in the allow-list.
    std::function<bool(uid_t)> isListed;
    // Serves the admitted connection fd of uid in a process of its own (the acceptor's fork); its exit status. The
    // process logs "Helper tool serves client uid <uid> in process <pid>" before it calls serve.
    std::function<int(int fd, uid_t uid)> serve;
    cAdmissionLimits limits;
    // The acceptor ends after this long without a connection process.
    std::chrono::milliseconds idleLimit{60000};
};

// Accepts on the listening socket listener until idle or SIGTERM (which it passes on to the connection processes,
// then waits for them). Returns the tool's exit status (0).
int acceptConnections(int listener, const cAcceptor& acceptor);

} // namespace HelperTool
