#pragma once
// The peer program of the pipe, shared-memory and broadcast tests as a child process: started with its arguments,
// its report lines read with a deadline, waited for at the end.

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace DravelTest {

class cIpcPeer
{
public:
    explicit cIpcPeer(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("cIpcPeer: pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv{const_cast<char*>(DRAVEL_IPC_PEER)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&fChild, DRAVEL_IPC_PEER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        fOutput = out[0];
        if (spawned != 0)
            throw std::runtime_error("cIpcPeer: spawn");
    }
    ~cIpcPeer()
    {
        if (fChild > 0) {
            kill(fChild, SIGKILL);
            waitpid(fChild, nullptr, 0);
        }
        close(fOutput);
    }
    cIpcPeer(const cIpcPeer&) = delete;
    cIpcPeer& operator=(const cIpcPeer&) = delete;

    // The next line of the peer's report, or "(no line)" when none came within 30 s (a loaded machine starts a
    // sanitized program slowly).
    std::string line()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string text;
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{fOutput, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            char c = 0;
            if (read(fOutput, &c, 1) != 1)
                break;
            if (c == '\n')
                return text;
            text += c;
        }
        return "(no line)";
    }

    // The peer's exit code once it ended.
    int wait()
    {
        int status = 0;
        waitpid(fChild, &status, 0);
        fChild = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t fChild = -1;
    int fOutput = -1;
};

} // namespace DravelTest
