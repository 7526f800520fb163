#pragma once
// A fresh private folder for one benchmark program, in the system's temporary folder ($TMPDIR honoured), named
// after the program. The caller removes it. And the cold start of a file: its cached pages dropped, so the next
// read comes from the device.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

inline std::filesystem::path makeBenchTempDir(const std::string& stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

inline void dropCachedPages(const std::filesystem::path& file)
{
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}
