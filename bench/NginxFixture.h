#pragma once
// Benchmarks over Debian's nginx on loopback: the one DRAVEL_NGINX_DIR names (the ctest fixture), else one the
// program starts itself with tests/support/nginx-fixture.sh (DRAVEL_NGINX_FIXTURE); its "small.txt" is 64 bytes,
// its "big.bin" 1 GiB. Also the globals that hand the HTTP client a real handle pool.

#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "tests/support/UnusedResourceGlobals.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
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

class cNginx
{
public:
    cNginx()
    {
        if (const char* dir = std::getenv("DRAVEL_NGINX_DIR")) {
            fDir = dir;
        } else {
            char pattern[] = "/tmp/dravel-bench-nginx-XXXXXX";
            fDir = std::string(mkdtemp(pattern)) + "/nginx";
            fOwned = true;
            if (run({DRAVEL_NGINX_FIXTURE, "start", fDir}) != 0)
                throw std::runtime_error("nginx-fixture.sh start failed");
        }
        std::ifstream(fDir + "/ports") >> fPlain >> fTls;
        if (fPlain == 0)
            throw std::runtime_error("no nginx ports in " + fDir);
    }
    ~cNginx()
    {
        if (fOwned)
            run({DRAVEL_NGINX_FIXTURE, "stop", fDir});
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPlain) + path; }
    std::string tlsUrl(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(fTls) + path; }
    // The self-signed certificate of the TLS port, to verify it with.
    std::string certificateFile() const { return fDir + "/cert.pem"; }

private:
    std::string fDir;
    bool fOwned = false;
    int fPlain = 0;
    int fTls = 0;
};

class cHttpBenchGlobals : public cUnusedResourceGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    std::shared_ptr<iDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};
