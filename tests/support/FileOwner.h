#pragma once
// The owner of a file (not following a link), for the tests that hand folders to another user.

#include <filesystem>

#include <sys/stat.h>
#include <sys/types.h>

namespace DravelTest {

// The unprivileged user the tests hand folders to (CI runs them as root).
constexpr uid_t kNobodyUid = 65534;

// -1 when the file cannot be read.
inline uid_t ownerOf(const std::filesystem::path& path)
{
    struct stat status
    {};
    return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

} // namespace DravelTest
