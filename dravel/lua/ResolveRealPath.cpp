#include "dravel/lua/ResolveRealPath.h"

#include <climits>
#include <cstdio>

#include <fcntl.h>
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
    ::close(fd);
    if (size > 0 && size < static_cast<ssize_t>(sizeof resolved))
        path.assign(resolved, static_cast<size_t>(size));
}

} // namespace QIM::FileSystem
