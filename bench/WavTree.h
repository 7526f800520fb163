#pragma once
// Fills a benchmark tree: folders "d0", "d1", ... each holding empty files "f0.wav", "f1.wav", ...

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

inline void fillWavTree(const std::filesystem::path& root, int folders, int filesPerFolder)
{
    for (int d = 0; d < folders; ++d) {
        const std::filesystem::path folder = root / ("d" + std::to_string(d));
        std::filesystem::create_directories(folder);
        for (int f = 0; f < filesPerFolder; ++f) {
            const int fd =
                ::open((folder / ("f" + std::to_string(f) + ".wav")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
}
