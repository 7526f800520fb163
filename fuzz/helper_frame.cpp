// Decodes arbitrary bytes as a helper tool frame, as the client does with a reply. A frame that decodes must
// encode again to exactly the bytes it came from; anything else must end as an error status.

#include "helpertool/protocol/HelperMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HelperProtocol::cMessage message;
    size_t consumed = 0;
    if (HelperProtocol::decodeFrame(data, size, message, consumed) != HelperProtocol::eDecodeStatus::kOk)
        return 0;
    std::string again;
    if (consumed > size || !HelperProtocol::encodeFrame(message, again) || again.size() != consumed ||
        std::memcmp(again.data(), data, consumed) != 0)
        std::abort();
    return 0;
}
