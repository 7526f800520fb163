#include "helpertool/trust/SealedCopy.h"

#include "helpertool/trust/Descriptor.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace QIM {

namespace {

constexpr size_t kCopySize = 1 << 20;

// Kernels that may refuse to execute memory files (vm.memfd_noexec) want this asked for; older ones refuse the
// flag itself (EINVAL).
#ifdef MFD_EXEC
constexpr unsigned kExecutable = MFD_EXEC;
#else
constexpr unsigned kExecutable = 0x0010U;
#endif

int createMemoryFile()
{
    const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    const int fd = memfd_create("program", flags | kExecutable);
    return fd >= 0 || errno != EINVAL ? fd : memfd_create("program", flags);
}

// From offset 0 of from, without moving its offset.
bool copyBytes(int from, int to)
{
    off_t offset = 0;
    for (;;) {
        const ssize_t sent = sendfile(to, from, &offset, kCopySize);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return sent == 0;
    }
}

} // namespace

bool othersCanWrite(const struct stat& status)
{
    return status.st_uid != 0 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int sealedCopyOf(int descriptor)
{
    struct stat status
    {};
    if (fstat(descriptor, &status) != 0)
        return -1;
    cDescriptor copy(createMemoryFile());
    if (copy.get() < 0 || !copyBytes(descriptor, copy.get()) ||
        fchmod(copy.get(), status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0 ||
        fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return -1;
    // Only a read-only descriptor stays: a file open for writing cannot be executed (ETXTBSY).
    return ::open(("/proc/self/fd/" + std::to_string(copy.get())).c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace QIM
