#include "tests/support/RewriteRace.h"

#include "tests/support/FileOwner.h"
#include "tests/support/TrustSigning.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DravelTest {

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 20;

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh signed program of another user with bytes.
void placeOthersProgram(const std::string& path, const std::string& bytes)
{
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    if (chown(path.c_str(), kNobodyUid, kNobodyUid) != 0 || chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot hand " + path + " to another user");
    signFile(path, buildSigningPair().privatePem);
}

// What the owner does: bytes written over the file at offset, in place.
void overwrite(const std::string& path, const std::string& bytes, off_t offset)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return; // a running compiled program cannot be written (ETXTBSY): too late
    if (pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size())) {
        // Partly written or not at all: the run shows what came of it.
    }
    close(fd);
}

} // namespace

std::string rewrittenScriptRuns(const fs::path& folder, const tRootStart& start)
{
    const std::string program = (folder / "script").string();
    const fs::path record = folder / "record";
    std::string runs;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove(record);
        const std::string script = "#!/bin/bash\nsleep 0.6\necho signed >> '" + record.string() + "'\n";
        placeOthersProgram(program, script);
        std::thread owner([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            overwrite(program, "forged", static_cast<off_t>(script.find("signed")));
        });
        if (!start(program))
            runs += "not started\n";
        owner.join();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (contentOf(record).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        runs += contentOf(record);
    }
    return runs;
}

std::string swappedProgramRuns(const fs::path& folder, const tRootStart& start)
{
    const std::string program = (folder / "program").string();
    const fs::path mark = folder / "mark";
    const std::string signedBytes = contentOf("/bin/true");
    // Of the same size: a file whose size moved while it was read fails the check by itself.
    std::string forged = "#!/bin/sh\necho forged >> '" + mark.string() + "'\nexit 0\n";
    if (forged.size() > signedBytes.size())
        throw std::runtime_error("/bin/true is smaller than the script put over it");
    forged.resize(signedBytes.size(), '#');
    std::string failures;
    for (int run = 0; run < kRuns; ++run) {
        placeOthersProgram(program, signedBytes);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || inotify_add_watch(watch, program.c_str(), IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch " + program);
        // The first read of the file is the start's check: the owner writes right behind it.
        std::thread owner([&] {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 5000) == 1)
                overwrite(program, forged, 0);
        });
        const bool started = start(program);
        owner.join();
        close(watch);
        if (!started)
            failures += "not started\n";
    }
    return contentOf(mark) + failures;
}

} // namespace DravelTest
