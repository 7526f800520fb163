#pragma once
// The record the launch recorder (tests/helpers/LaunchRecorder.cpp) writes when it is started: its lines once the
// file is there, empty when it did not come within the limit.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

} // namespace DravelTest
