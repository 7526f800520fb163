#include "helpertool/trust/VerifiedLaunch.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace QIM {

namespace {

// Where the root helper copy finds the lock it holds: below 6, which the application keeps open at its start.
constexpr int kLockDescriptor = 3;

bool startsWithInterpreterLine(int descriptor)
{
    char head[2] = {};
    return pread(descriptor, head, sizeof head, 0) == 2 && head[0] == '#' && head[1] == '!';
}

void writeAll(int fd, const void* data, size_t size)
{
    while (write(fd, data, size) < 0 && errno == EINTR) {
    }
}

std::vector<char*> argumentPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// The errno a started process wrote into report before it ended, 0 at end of file (the exec succeeded).
int readReport(int report)
{
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// fd, or a close-on-exec copy of it elsewhere when it has the lock's number.
int offLockNumber(int fd)
{
    return fd == kLockDescriptor ? fcntl(fd, F_DUPFD_CLOEXEC, kLockDescriptor + 1) : fd;
}

// The exec with the steps before it; returns the errno of a failed exec. A lock (unless -1) becomes the program's
// descriptor 3; descriptor must not be 3 then.
int becomeProgram(int descriptor, char* const* argv, char* const* environment, int lock)
{
    setsid();
    if (chdir("/") != 0) {
        // "/" always exists; the exec below goes on in any case.
    }
    unsigned int firstClosed = kLockDescriptor;
    if (lock >= 0) {
        if (lock == kLockDescriptor ? fcntl(lock, F_SETFD, 0) != 0 : dup2(lock, kLockDescriptor) < 0)
            return errno;
        firstClosed = kLockDescriptor + 1;
    }
    // What the starter holds open (a client socket, the service manager's sockets) must not reach the program.
    syscall(SYS_close_range, firstClosed, ~0U, CLOSE_RANGE_CLOEXEC);
    if (startsWithInterpreterLine(descriptor))
        fcntl(descriptor, F_SETFD, 0);
    fexecve(descriptor, argv, environment);
    return errno;
}

// In the grandchild: never returns.
[[noreturn]] void execute(int descriptor, const std::string& path, char* const* argv, char* const* environment,
                          int lock, int report, const tLaunchLog& log)
{
    if (lock >= 0) {
        descriptor = offLockNumber(descriptor);
        report = offLockNumber(report);
    }
    const int error = descriptor < 0 || report < 0 ? errno : becomeProgram(descriptor, argv, environment, lock);
    // Logged before the starter hears of it, so its log is complete when it returns.
    if (log) {
        char line[640];
        std::snprintf(line, sizeof line, "Failed to launch TD helper at path %s with errno: %d", path.c_str(), error);
        log(LOG_ERR, line);
    }
    writeAll(report, &error, sizeof error);
    _exit(127);
}

int startDetached(int descriptor, const std::string& path, const std::vector<std::string>& argv,
                  char* const* environment, int lock, const tLaunchLog& log)
{
    std::vector<char*> pointers = argumentPointers(argv);
    // The exec's errno comes back through a close-on-exec pipe: end of file means the program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        if (log)
            log(LOG_ERR, "Failed to fork TD helper");
        return error;
    }
    if (child == 0) {
        close(report[0]);
        const pid_t grandchild = fork();
        if (grandchild == 0)
            execute(descriptor, path, pointers.data(), environment, lock, report[1], log);
        if (grandchild < 0) {
            const int error = errno;
            if (log)
                log(LOG_ERR, "Failed to fork TD helper");
            writeAll(report[1], &error, sizeof error);
        }
        _exit(grandchild < 0 ? 127 : 0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return readReport(report[0]);
}

} // namespace

int startVerifiedProgram(int descriptor, const std::string& path, const std::vector<std::string>& argv,
                         const tLaunchLog& log)
{
    return startDetached(descriptor, path, argv, environ, -1, log);
}

int runVerifiedProgram(int descriptor, const std::vector<std::string>& argv, int& status)
{
    std::vector<char*> pointers = argumentPointers(argv);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const int error = becomeProgram(descriptor, pointers.data(), environ, -1);
        writeAll(report[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return forkError;
    }
    // Read first: the report's end of file comes at the exec, long before the program ends.
    const int error = readReport(report[0]);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
}

int execVerifiedProgram(int descriptor, const std::vector<std::string>& argv)
{
    std::vector<char*> pointers = argumentPointers(argv);
    return becomeProgram(descriptor, pointers.data(), environ, -1);
}

int launchRootHelperCopy(int descriptor, const std::string& path, const std::string& commandLine,
                         const cRootCopyStart& start, const tLaunchLog& log)
{
    // The copy acts for the client, and a PATH of the tool's (or nobody's) must not decide what root runs.
    std::vector<std::string> environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                            "PKEXEC_UID=" + std::to_string(start.requester)};
    environment.insert(environment.end(), start.extraEnvironment.begin(), start.extraEnvironment.end());
    std::vector<char*> variables = argumentPointers(environment);
    return startDetached(descriptor, path, {path, commandLine, "isRootDaemon", "runinbackground"}, variables.data(),
                         start.lock, log);
}

} // namespace QIM
