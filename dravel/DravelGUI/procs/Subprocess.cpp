#include "dravel/DravelGUI/procs/Subprocess.h"

#include "dravel/DravelHTTP/BodyLimit.h"
#include "platform/linux/Descriptor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exception.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bp = boost::process;

namespace {

constexpr int kPollMs = 20;

// Close-on-exec, so that programs other threads start at the same time do not keep this child's pipes open.
bp::pipe makePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return bp::pipe(fds[0], fds[1]);
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The parent's end of the pipe; the child's end closes here so that end-of-file arrives when the child is done.
int takeEnd(bp::pipe& pipe, bool source)
{
    const int mine = source ? pipe.native_source() : pipe.native_sink();
    if (source)
        pipe.assign_source(-1);
    else
        pipe.assign_sink(-1);
    pipe.close();
    setNonBlocking(mine);
    return mine;
}

// Writing to a child that has closed its input must give EPIPE, not end this process: SIGPIPE is blocked on this
// thread while the loop runs, and one it raised is taken back before the mask is restored.
class cNoSigpipe
{
public:
    cNoSigpipe()
    {
        sigemptyset(&fPipe);
        sigaddset(&fPipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        fWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &fPipe, &fOld);
    }
    ~cNoSigpipe()
    {
        if (!fWasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&fPipe, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
    }
    cNoSigpipe(const cNoSigpipe&) = delete;
    cNoSigpipe& operator=(const cNoSigpipe&) = delete;

private:
    sigset_t fPipe{};
    sigset_t fOld{};
    bool fWasPending = false;
};

// Appends what can be read now, up to the body limit (cut set when bytes beyond it were dropped); false at
// end-of-file or on an error.
bool drain(int fd, std::string& out, bool& cut)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const size_t kept = std::min(static_cast<size_t>(n), kMaxBodyInMemory - out.size());
            out.append(buffer, kept);
            cut = cut || kept < static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return status;
}

// SIGTERM first, SIGKILL when the child has not ended after the grace time; reaps it either way.
void endChild(bp::child& child, std::chrono::milliseconds grace)
{
    std::error_code ignored;
    if (!child.running(ignored))
        return;
    ::kill(child.id(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (child.running(ignored) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (child.running(ignored))
        child.terminate(ignored);
}

// Boost.Process makes its start-error pipe close-on-exec only after creating it: starts are taken one at a time so
// that no other child of this code inherits that pipe and holds up the start until it ends.
std::mutex gLaunchLock;

bp::child launch(const boost::filesystem::path& program, const std::vector<std::string>& args, bp::pipe& in,
                 bp::pipe& out, bp::pipe& err)
{
    std::lock_guard<std::mutex> lock(gLaunchLock);
    // An empty argument list is left out: Boost.Process reads its first element.
    if (args.empty())
        return bp::child(bp::exe = program, (bp::std_in < in), (bp::std_out > out), (bp::std_err > err));
    return bp::child(bp::exe = program, bp::args = args, (bp::std_in < in), (bp::std_out > out), (bp::std_err > err));
}

} // namespace

cSubprocessOutcome runSubprocessToEnd(const cSubprocessRequest& request, const tStopRequested& stopRequested,
                                      std::chrono::milliseconds killGrace)
{
    const boost::filesystem::path program =
        request.fSearchPath ? bp::search_path(request.fCommand) : boost::filesystem::path(request.fCommand);
    // A name the search did not find fails as a start of a missing file does (Boost.Process cannot start an empty
    // path).
    if (program.empty())
        throw bp::process_error(std::error_code(ENOENT, std::system_category()), "execve failed");

    bp::pipe in = makePipe();
    bp::pipe out = makePipe();
    bp::pipe err = makePipe();
    bp::child child = launch(program, request.fArgs, in, out, err);

    QIM::cDescriptor input(takeEnd(in, false));
    QIM::cDescriptor output(takeEnd(out, true));
    QIM::cDescriptor error(takeEnd(err, true));

    cSubprocessOutcome outcome;
    size_t written = 0;
    if (request.fInput.empty())
        input.reset(-1);
    {
        cNoSigpipe noSigpipe;
        while (output.get() >= 0 || error.get() >= 0 || input.get() >= 0) {
            if (stopRequested && stopRequested()) {
                outcome.fStopped = true;
                break;
            }
            pollfd fds[3] = {{input.get(), POLLOUT, 0}, {output.get(), POLLIN, 0}, {error.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 3, kPollMs);
            if (ready < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            if (ready <= 0)
                continue;
            if (fds[0].revents != 0) {
                const ssize_t n =
                    ::write(input.get(), request.fInput.data() + written, request.fInput.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                // A child that stopped reading gets no more; what it wrote still counts.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == request.fInput.size())
                    input.reset(-1);
            }
            if (fds[1].revents != 0 && !drain(output.get(), outcome.fOutput, outcome.fOutputCut))
                output.reset(-1);
            if (fds[2].revents != 0 && !drain(error.get(), outcome.fError, outcome.fErrorCut))
                error.reset(-1);
        }
    }

    // A child may close its streams and go on running: the wait stays open to a stop request too. The process
    // descriptor wakes the wait the moment the child ends.
    std::error_code ignored;
    QIM::cDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, child.id(), 0)));
    while (!outcome.fStopped && child.running(ignored)) {
        if (stopRequested && stopRequested()) {
            outcome.fStopped = true;
        } else if (exited.get() >= 0) {
            pollfd fd{exited.get(), POLLIN, 0};
            ::poll(&fd, 1, kPollMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (outcome.fStopped) {
        endChild(child, killGrace);
        return outcome;
    }
    outcome.fExitCode = exitCodeOf(child.native_exit_code());
    return outcome;
}
