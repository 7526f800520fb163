#pragma once
// Benchmarks over Debian's nginx on loopback: the one DRAVEL_NGINX_DIR names (the ctest fixture), else one the
// program starts itself with tests/support/nginx-fixture.sh (DRAVEL_NGINX_FIXTURE), in a folder of its own that goes
// when it stops, and on the cores the benchmark is not pinned to; its "small.txt" is 64 bytes, its "big.bin"
// 1 GiB. Also the globals that hand the HTTP client a real handle pool.

#include "bench/BenchTempDir.h"
#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs a program (looked up in PATH) with args and returns its exit status, -1 when it did not exit; quiet sends
// its standard output to /dev/null.
inline int run(std::vector<std::string> args, bool quiet = false)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The online cores this process may not run on, as a taskset list ("2,5,7"); empty when it may run on all.
inline std::string coresOutsideOwn()
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof(own), &own) != 0)
        return {};
    std::string list;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < online && cpu < CPU_SETSIZE; ++cpu)
        if (!CPU_ISSET(static_cast<int>(cpu), &own))
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

class cNginx
{
public:
    cNginx()
    {
        if (const char* dir = std::getenv("DRAVEL_NGINX_DIR")) {
            fDir = dir;
        } else {
            fFolder = makeBenchTempDir("dravel-bench-nginx");
            fDir = (fFolder / "nginx").string();
            // Started inside the benchmark's pinned set, the server would take the cores it measures on.
            std::vector<std::string> start{DRAVEL_NGINX_FIXTURE, "start", fDir};
            if (const std::string others = coresOutsideOwn(); !others.empty())
                start.insert(start.begin(), {"taskset", "-c", others});
            if (run(start) != 0) {
                stop();
                throw std::runtime_error("nginx-fixture.sh start failed");
            }
        }
        std::ifstream(fDir + "/ports") >> fPlain >> fTls;
        if (fPlain == 0) {
            stop();
            throw std::runtime_error("no nginx ports in " + fDir);
        }
    }
    ~cNginx() { stop(); }
    cNginx(const cNginx&) = delete;
    cNginx& operator=(const cNginx&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPlain) + path; }
    std::string tlsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(fTls) + path; }
    // The self-signed certificate of the TLS port, to verify it with.
    std::string certificateFile() const { return fDir + "/cert.pem"; }

private:
    void stop()
    {
        if (fFolder.empty())
            return;
        run({DRAVEL_NGINX_FIXTURE, "stop", fDir});
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
        fFolder.clear();
    }

    std::string fDir;
    // The folder this benchmark made, empty when it uses the ctest fixture's server.
    std::filesystem::path fFolder;
    int fPlain = 0;
    int fTls = 0;
};

class cHttpBenchGlobals : public cUnusedResourceGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    std::shared_ptr<iDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};
