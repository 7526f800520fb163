#include "dravel/lua/ResolveRealPath.h"

#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QIM::FileSystem {

void resolveRealPath(std::string& path)
{
    // Non-blocking, so that a named pipe does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char resolved[PATH_MAX];
    const ssize_t size = ::readlink(link, resolved, sizeof resolved);
    // Read after the link: an item removed meanwhile has no links left, and its link text ends in " (deleted)".
    struct stat status
    {};
    const bool removed = ::fstat(fd, &status) != 0 || status.st_nlink == 0;
    ::close(fd);
    if (!removed && size > 0 && size < static_cast<ssize_t>(sizeof resolved))
        path.assign(resolved, static_cast<size_t>(size));
}

} // namespace QIM::FileSystem
