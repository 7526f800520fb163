#include "helpertool/HelperToolAcceptor.h"

#include <cerrno>
#include <csignal>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace HelperTool {

namespace {

using tClock = std::chrono::steady_clock;

// Past this many users with refusals on record, those whose window and penalty are over are forgotten.
constexpr size_t kRefusalRecords = 64;
// The listening socket's queue: short, so that a connection waits behind few others, whoever fills it (a full
// queue holds connecting clients in connect, where each wake-up is a new draw).
constexpr int kQueueLength = 16;
// Connections taken from the queue before the acceptor looks at its ended processes and signals again.
constexpr int kAcceptBatch = 64;

std::string uidText(uid_t uid)
{
    return std::to_string(static_cast<long long>(uid));
}

} // namespace

eAdmission cAdmission::refuse(uid_t uid, eAdmission why, tClock::time_point now, bool& penaltyBegins)
{
    if (fRefusals.size() >= kRefusalRecords)
        std::erase_if(fRefusals, [&](const auto& entry) {
            return entry.second.penaltyEnd <= now && now - entry.second.windowStart >= fLimits.refusalWindow;
        });
    cRefusals& refusals = fRefusals[uid];
    if (refusals.count == 0 || now - refusals.windowStart >= fLimits.refusalWindow) {
        refusals.windowStart = now;
        refusals.count = 0;
    }
    if (++refusals.count >= fLimits.refusalsBeforePenalty) {
        refusals.penaltyEnd = now + fLimits.penalty;
        refusals.count = 0;
        penaltyBegins = true;
    }
    return why;
}

eAdmission cAdmission::admit(uid_t uid, tClock::time_point now, const std::function<bool(uid_t)>& isListed,
                             bool& penaltyBegins)
{
    penaltyBegins = false;
    if (const auto found = fRefusals.find(uid); found != fRefusals.end() && found->second.penaltyEnd > now)
        return eAdmission::kPenalised;
    const bool root = uid == 0;
    if (!root && !(isListed && isListed(uid)))
        return refuse(uid, eAdmission::kNotListed, now, penaltyBegins);
    unsigned& held = fHeld[uid];
    if (held >= (root ? fLimits.root : fLimits.perUser))
        return refuse(uid, eAdmission::kAtShare, now, penaltyBegins);
    if (!root && fUsersHeld >= fLimits.users)
        return refuse(uid, eAdmission::kFull, now, penaltyBegins);
    ++held;
    ++(root ? fRootHeld : fUsersHeld);
    return eAdmission::kAdmitted;
}

void cAdmission::release(uid_t uid)
{
    const auto found = fHeld.find(uid);
    if (found == fHeld.end() || found->second == 0)
        return;
    if (--found->second == 0)
        fHeld.erase(found);
    --(uid == 0 ? fRootHeld : fUsersHeld);
}

namespace {

class cAcceptLoop
{
public:
    cAcceptLoop(int listener, const cAcceptor& acceptor)
        : fListener(listener), fAcceptor(acceptor), fAdmission(acceptor.limits)
    {}

    int run()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGCHLD);
        sigaddset(&signals, SIGTERM);
        sigprocmask(SIG_BLOCK, &signals, &fFormerMask);
        fSignals = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        const int flags = fcntl(fListener, F_GETFL);
        if (fSignals < 0 || flags < 0 || fcntl(fListener, F_SETFL, flags | O_NONBLOCK) != 0 ||
            listen(fListener, kQueueLength) != 0) {
            fAcceptor.log(LOG_ERR, "Failed to create XPC service");
            return 1;
        }
        auto lastBusy = tClock::now();
        bool terminating = false;
        while (!terminating) {
            int timeout = -1;
            if (fChildren.empty()) {
                const auto left = fAcceptor.idleLimit - (tClock::now() - lastBusy);
                if (left <= tClock::duration::zero()) {
                    fAcceptor.log(LOG_INFO, "Helper tool ends: nobody connected for a while");
                    break;
                }
                timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            pollfd watched[2] = {{fSignals, POLLIN, 0}, {fListener, POLLIN, 0}};
            if (poll(watched, 2, timeout) < 0 && errno != EINTR)
                break;
            terminating = readSignals();
            if (!terminating && (watched[1].revents & POLLIN) != 0)
                acceptBatch();
            if (!fChildren.empty())
                lastBusy = tClock::now();
        }
        if (terminating)
            endConnections();
        // The signals stay blocked: a stop that comes now finds the tool ending anyway.
        close(fSignals);
        fAcceptor.log(LOG_INFO, "Closing helper tool");
        return 0;
    }

private:
    // Reaps ended connection processes; whether SIGTERM came.
    bool readSignals()
    {
        bool terminate = false;
        signalfd_siginfo info{};
        while (read(fSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            terminate = terminate || info.ssi_signo == SIGTERM;
        reap(WNOHANG);
        return terminate;
    }

    void reap(int options)
    {
        int status = 0;
        for (pid_t pid; !fChildren.empty() && (pid = waitpid(-1, &status, options)) > 0;) {
            const auto found = fChildren.find(pid);
            if (found == fChildren.end())
                continue;
            fAdmission.release(found->second);
            fChildren.erase(found);
            fAcceptor.log(LOG_DEBUG,
                          "Helper tool process " + std::to_string(pid) + " ended with status " +
                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
        }
    }

    void acceptBatch()
    {
        for (int n = 0; n < kAcceptBatch; ++n) {
            const int fd = accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // EAGAIN: the queue is empty. Other errors (a peer gone before its turn, no descriptor left) are
                // the connection's alone.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMFILE || errno == ENFILE || errno == ENOMEM ||
                    errno == ENOBUFS)
                    return;
                continue;
            }
            admit(fd);
        }
    }

    void admit(int fd)
    {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
            fAcceptor.log(LOG_WARNING, "Helper tool could not identify its client: errno " + std::to_string(errno));
            close(fd);
            return;
        }
        bool penaltyBegins = false;
        const eAdmission admission = fAdmission.admit(peer.uid, tClock::now(), fAcceptor.isListed, penaltyBegins);
        if (admission != eAdmission::kAdmitted) {
            // Closed unread: the client sees the end of the stream, or a reset when it had sent something.
            close(fd);
            logRefusal(peer.uid, admission, penaltyBegins);
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fListener);
            close(fSignals);
            signal(SIGCHLD, SIG_DFL);
            sigprocmask(SIG_SETMASK, &fFormerMask, nullptr);
            // Written here rather than by the acceptor after the fork, which may come later: the line stands in the
            // log before the connection's first reply can leave, so a reply's reader finds the process it came from.
            fAcceptor.log(LOG_DEBUG, "Helper tool serves client uid " + uidText(peer.uid) + " in process " +
                                         std::to_string(getpid()));
            _exit(fAcceptor.serve(fd, peer.uid));
        }
        close(fd);
        if (child < 0) {
            fAdmission.release(peer.uid);
            fAcceptor.log(LOG_ERR, "Helper tool could not start a process for client uid " + uidText(peer.uid) +
                                       ": errno " + std::to_string(errno));
            return;
        }
        fChildren[child] = peer.uid;
    }

    void logRefusal(uid_t uid, eAdmission admission, bool penaltyBegins)
    {
        const cAdmissionLimits& limits = fAdmission.limits();
        switch (admission) {
        case eAdmission::kNotListed:
            fAcceptor.log(LOG_WARNING, "Helper tool rejected client uid " + uidText(uid));
            break;
        case eAdmission::kAtShare:
            fAcceptor.log(LOG_WARNING, "Helper tool refused client uid " + uidText(uid) + ": it holds " +
                                           std::to_string(uid == 0 ? limits.root : limits.perUser) +
                                           " connections already");
            break;
        case eAdmission::kFull:
            fAcceptor.log(LOG_WARNING, "Helper tool refused client uid " + uidText(uid) + ": users hold all " +
                                           std::to_string(limits.users) + " of their connections");
            break;
        case eAdmission::kAdmitted:
        case eAdmission::kPenalised:
            break;
        }
        if (penaltyBegins)
            fAcceptor.log(LOG_WARNING, "Helper tool refuses client uid " + uidText(uid) + " unread for " +
                                           std::to_string(limits.penalty.count()) + " ms: refused " +
                                           std::to_string(limits.refusalsBeforePenalty) + " times");
    }

    // Stopped: every connection process is told so and waited for; what is still queued stays with the listening
    // socket (the next tool process serves it, or its close refuses it).
    void endConnections()
    {
        for (const auto& [pid, uid] : fChildren)
            kill(pid, SIGTERM);
        reap(0);
    }

    int fListener;
    const cAcceptor& fAcceptor;
    cAdmission fAdmission;
    int fSignals = -1;
    sigset_t fFormerMask{};
    std::map<pid_t, uid_t> fChildren;
};

} // namespace

int acceptConnections(int listener, const cAcceptor& acceptor)
{
    return cAcceptLoop(listener, acceptor).run();
}

} // namespace HelperTool
