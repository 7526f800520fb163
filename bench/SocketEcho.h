#pragma once
// The bare socket round trip that the helper protocol's benchmarks measure against: one side sends whatever
// arrives back, the other sends a frame and reads the same number of bytes.

#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

// Sends back what arrives on fd until the other end closes.
inline void echoUntilClosed(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0 || send(fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
            return;
    }
}

// Sends frame on fd and reads as many bytes back into back (sized to the frame).
inline void echoRoundTrip(int fd, const std::string& frame, std::string& back)
{
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
        std::abort();
    size_t done = 0;
    while (done < back.size()) {
        const ssize_t got = recv(fd, back.data() + done, back.size() - done, 0);
        if (got <= 0)
            std::abort();
        done += static_cast<size_t>(got);
    }
}
