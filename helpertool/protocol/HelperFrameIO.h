#pragma once
// Frames over a connected stream socket: one blocking write or read of a whole frame. Both sides use these, so a
// frame that arrives cut or malformed is classified the same way wherever it is read.

#include "helpertool/protocol/HelperMessage.h"

namespace HelperProtocol {

enum class eReadStatus
{
    kOk,
    kClosed,      // the peer closed the stream before a frame began
    kInterrupted, // the stream ended or was reset inside a frame
    kMalformed,   // a frame arrived but does not decode (decode says why)
    kError        // a read failed otherwise (error holds errno)
};

struct cReadResult
{
    eReadStatus status = eReadStatus::kError;
    eDecodeStatus decode = eDecodeStatus::kOk;
    int error = 0;
};

// Reads one frame from fd into out. An oversized length is reported as kMalformed before its body is read.
cReadResult readFrame(int fd, cMessage& out);

// Writes the message as one frame; 0, or the errno of the failed write (EMSGSIZE for an oversized message,
// EINVAL for text that is not UTF-8).
// Never raises SIGPIPE.
int writeFrame(int fd, const cMessage& message);

} // namespace HelperProtocol
