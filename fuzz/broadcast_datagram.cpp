// Decodes arbitrary bytes as a datagram of the broadcast bus, as the receive thread does with what another
// process sent. An accepted datagram must encode again to exactly the bytes it came from; a refused one must
// leave the output alone and say why.

#include "platform/linux/BroadcastDatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QIM::cBroadcastDatagram datagram;
    datagram.text = "before";
    const std::string refused = QIM::decodeBroadcastDatagram(data, size, datagram);
    if (!refused.empty()) {
        if (datagram.text != "before")
            std::abort();
        return 0;
    }
    const std::string again = QIM::encodeBroadcastDatagram(datagram.kind, datagram.text);
    if (size > QIM::kBroadcastDatagramMax || again.size() != size || std::memcmp(again.data(), data, size) != 0 ||
        datagram.text.find('\0') != std::string::npos)
        std::abort();
    return 0;
}
