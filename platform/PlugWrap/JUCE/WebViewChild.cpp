/*
 * Starts a helper process on one end of a socket pair, exchanges framed messages with it and tears
 * both down. Received bytes go through readOnce into the decoder, and nextBuffered takes whole
 * messages out; receive joins the two under a deadline, while a caller of readAvailable has to
 * fetch the messages itself. An empty fError means alive. Once there is a socket, failures lead to
 * end(), which keeps the first reason and releases the socket and the process.
 */
#include "platform/PlugWrap/JUCE/WebViewChild.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace PlugWrap {

namespace {

constexpr int kChildSocket = 3;

std::string errnoText(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

} // namespace

cWebViewChild::cWebViewChild(const std::string& program)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // The pid and socket are still -1 here, so the destructor finds nothing to release.
        fError = errnoText("socketpair", errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's copy; everything above it is closed, whatever JUCE or the host
    // left open without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pair[1], kChildSocket);
    // File actions run in the order added, so the socket is on descriptor 3 before the rest is
    // closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, kChildSocket + 1);
    const std::string parent = std::to_string(getpid());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    // A process group of its own, so that WebKit's processes under the helper end with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id, which end() relies on when it signals -fPid.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&fPid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the child's end open, it would never see the end of the stream when
    // the helper goes.
    close(pair[1]);
    fSocket = pair[0];
    if (spawned != 0) {
        // A failed spawn leaves the pid unspecified, so it is reset before end() could signal it.
        // posix_spawn returns its error number, hence spawned rather than errno.
        fPid = -1;
        end(errnoText(("cannot start " + program).c_str(), spawned));
    }
}

cWebViewChild::~cWebViewChild()
{
    end("the browser was deleted");
}

void cWebViewChild::end(const std::string& reason)
{
    if (fError.empty())
        fError = reason;
    if (fSocket >= 0) {
        if (fBeforeClose)
            std::exchange(fBeforeClose, nullptr)();
        close(fSocket);
        fSocket = -1;
    }
    if (fPid > 0) {
        // The negative pid addresses the whole group. The wait below reaps the leader, again after
        // an interrupting signal, and the pid is then forgotten so that a second end() cannot hit
        // a reused number.
        kill(-fPid, SIGKILL);
        int status = 0;
        while (waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fPid = -1;
    }
}

void cWebViewChild::send(const WebView::cMessage& message)
{
    if (!alive())
        return;
    std::string frame;
    WebView::encode(message, frame);
    if (!WebView::writeFrame(fSocket, frame))
        endAfterLoss();
}

void cWebViewChild::endAfterLoss()
{
    // What the helper sent before it went tells why: a broken or cut message, or a plain end.
    uint8_t buffer[65536];
    ssize_t n = 0;
    while ((n = recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        fDecoder.append(buffer, static_cast<size_t>(n));
    // These messages are dropped; the loop only brings the decoder to the broken or unfinished
    // one, if there is one.
    while (fDecoder.next()) {
    }
    if (fDecoder.failed())
        end("the web view helper sent a broken message (" + fDecoder.error() + ")");
    else
        end(fDecoder.pending() > 0 ? "the web view helper ended in the middle of a message"
                                   : "the web view helper has ended");
}

std::optional<WebView::cMessage> cWebViewChild::nextBuffered()
{
    auto message = fDecoder.next();
    if (fDecoder.failed())
        end("the web view helper sent a broken message (" + fDecoder.error() + ")");
    return message;
}

bool cWebViewChild::readOnce()
{
    uint8_t buffer[65536];
    const ssize_t n = recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        fDecoder.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // Nothing to read yet is no loss. A result of 0, the end of the stream, falls through to
    // end().
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    // A message cut off by the end of the stream is a broken one too.
    end(fDecoder.pending() > 0 ? "the web view helper ended in the middle of a message"
                               : "the web view helper has ended");
    return false;
}

void cWebViewChild::readAvailable()
{
    if (alive())
        readOnce();
}

std::optional<WebView::cMessage> cWebViewChild::receive(int timeoutMs)
{
    // Fixed once, so that partial messages and interrupted polls do not extend the wait: with 100
    // ms, a wake-up after 30 leaves about 70.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (alive()) {
        // Comes before poll, because one read can bring several messages and poll does not report
        // those already taken from the socket.
        if (auto message = nextBuffered())
            return message;
        if (!alive())
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a timeout of 0 only an already buffered message is returned; the socket is not
        // read.
        if (left.count() <= 0)
            break;
        pollfd p{fSocket, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            end(errnoText("poll", errno));
            break;
        }
        if (ready > 0 && !readOnce())
            break;
    }
    return std::nullopt;
}

} // namespace PlugWrap
