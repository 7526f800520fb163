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

// The owner waits until the start first reads the file (its check, however loaded the machine), then writes
// bytes over it at offset after delay. Nothing is written when no read came within 10 s.
class cOwnerWrite
{
public:
    cOwnerWrite(const std::string& path, std::chrono::milliseconds delay, const std::string& bytes, off_t offset)
        : fWatch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fWatch < 0 || inotify_add_watch(fWatch, path.c_str(), IN_ACCESS) < 0)
            throw std::runtime_error("cannot watch " + path);
        fOwner = std::thread([=, watch = fWatch] {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 10000) != 1)
                return;
            std::this_thread::sleep_for(delay);
            overwrite(path, bytes, offset);
        });
    }
    ~cOwnerWrite()
    {
        fOwner.join();
        close(fWatch);
    }
    cOwnerWrite(const cOwnerWrite&) = delete;
    cOwnerWrite& operator=(const cOwnerWrite&) = delete;

private:
    int fWatch;
    std::thread fOwner;
};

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
        bool started = false;
        {
            const cOwnerWrite owner(program, std::chrono::milliseconds(400), "forged",
                                    static_cast<off_t>(script.find("signed")));
            started = start(program);
        }
        if (!started)
            runs += "not started\n";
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
        bool started = false;
        {
            const cOwnerWrite owner(program, std::chrono::milliseconds(0), forged, 0);
            started = start(program);
        }
        if (!started)
            failures += "not started\n";
    }
    return contentOf(mark) + failures;
}

} // namespace DravelTest
