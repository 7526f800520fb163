#include "helpertool/protocol/HelperFrameIO.h"

#include <cerrno>
#include <string>

#include <sys/socket.h>

namespace HelperProtocol {

namespace {

// Reads exactly size bytes; the count read before the stream ended, or -1 with errno set.
ssize_t readFully(int fd, uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = recv(fd, data + done, size - done, 0);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool isStreamBreak(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
}

} // namespace

cReadResult readFrame(int fd, cMessage& out)
{
    cReadResult result;
    uint8_t length[kLengthFieldSize];
    ssize_t got = readFully(fd, length, sizeof length);
    if (got < 0) {
        result.error = errno;
        result.status = isStreamBreak(result.error) ? eReadStatus::kInterrupted : eReadStatus::kError;
        return result;
    }
    if (got == 0) {
        result.status = eReadStatus::kClosed;
        return result;
    }
    if (static_cast<size_t>(got) < sizeof length) {
        result.status = eReadStatus::kInterrupted;
        return result;
    }
    const uint32_t body = readFrameLength(length);
    if (body > kMaxFrameBody) {
        result.status = eReadStatus::kMalformed;
        result.decode = eDecodeStatus::kOversized;
        return result;
    }
    std::string buffer(body, '\0');
    auto* data = reinterpret_cast<uint8_t*>(buffer.data());
    got = readFully(fd, data, body);
    if (got < 0) {
        result.error = errno;
        result.status = isStreamBreak(result.error) ? eReadStatus::kInterrupted : eReadStatus::kError;
        return result;
    }
    if (static_cast<size_t>(got) < body) {
        result.status = eReadStatus::kInterrupted;
        return result;
    }
    result.decode = decodeBody(data, body, out);
    result.status = result.decode == eDecodeStatus::kOk ? eReadStatus::kOk : eReadStatus::kMalformed;
    return result;
}

int writeFrame(int fd, const cMessage& message)
{
    switch (checkMessage(message)) {
    case eDecodeStatus::kOk:
        break;
    case eDecodeStatus::kOversized:
        return EMSGSIZE;
    default:
        return EINVAL;
    }
    std::string frame;
    encodeFrame(message, frame);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t sent = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(sent);
    }
    return 0;
}

} // namespace HelperProtocol
