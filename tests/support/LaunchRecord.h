#pragma once
// The record the launch recorder (tests/helpers/LaunchRecorder.cpp) writes when it is started: its lines once the
// file is there, empty when it did not come within the limit; the lines of one kind; and whether the lock that a
// copy holds is free.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace DravelTest {

inline std::vector<std::string> waitForLaunchRecord(const std::filesystem::path& file,
                                                    std::chrono::seconds limit = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether nobody holds the lock on file (flock) now, or, given a wait, by the end of it.
inline bool launchLockIsFree(const std::filesystem::path& file,
                             std::chrono::milliseconds wait = std::chrono::milliseconds(0))
{
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto until = std::chrono::steady_clock::now() + wait;
    bool free = false;
    while (!(free = flock(fd, LOCK_SH | LOCK_NB) == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(fd);
    return free;
}

// The record's lines of one kind ("fd", "env", ...), without the kind.
inline std::vector<std::string> launchRecordOf(const std::vector<std::string>& lines, const std::string& kind)
{
    std::vector<std::string> values;
    for (const std::string& line : lines)
        if (line.rfind(kind + " ", 0) == 0)
            values.push_back(line.substr(kind.size() + 1));
    return values;
}

} // namespace DravelTest
