#pragma once
// The datagram of the broadcast bus: a 4-byte mark, one kind byte and the text (UTF-8, no NUL). Datagrams come
// from other processes, so decoding checks everything and says why it refused.

#include <cstddef>
#include <string>

namespace QIM {

// The largest datagram the bus accepts, mark and kind included.
constexpr size_t kBroadcastDatagramMax = 64 * 1024;

struct cBroadcastDatagram
{
    enum eKind : char
    {
        // A message for every copy of the application (their broadcast listeners).
        kMessage = 'M',
        // The command line of a later launch, for a main copy only.
        kLaunch = 'L'
    };
    eKind kind = kMessage;
    std::string text;
};

// The bytes of one datagram; empty when the text does not fit into kBroadcastDatagramMax.
std::string encodeBroadcastDatagram(cBroadcastDatagram::eKind kind, const std::string& text);

// Fills out from size bytes at data, or leaves it alone and returns why the datagram is refused.
// An empty result means accepted.
std::string decodeBroadcastDatagram(const void* data, size_t size, cBroadcastDatagram& out);

} // namespace QIM
