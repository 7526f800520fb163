#pragma once
// Owns one file descriptor and closes it on scope exit unless released.

#include <unistd.h>

namespace QIM {

class cDescriptor
{
public:
    explicit cDescriptor(int fd = -1) : fFd(fd) {}
    ~cDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    cDescriptor(const cDescriptor&) = delete;
    cDescriptor& operator=(const cDescriptor&) = delete;
    void reset(int fd)
    {
        if (fFd >= 0)
            ::close(fFd);
        fFd = fd;
    }
    int get() const { return fFd; }
    int release()
    {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

} // namespace QIM
