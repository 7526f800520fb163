// The web-view helper's messages as the browser reads them: any bytes, in any split, either give whole messages
// that encode back to exactly the bytes they came from, or a failed stream; never a read past what was received.

#include "platform/PlugWrap/webview/WebViewProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the size of the pieces the stream arrives in.
    const size_t piece = 1 + data[0] % 16;
    ++data;
    --size;
    WebView::cDecoder decoder;
    std::string reencoded;
    // A failed decoder takes no more bytes, so the stream ends with its failure.
    size_t fed = 0;
    while (fed < size && !decoder.failed()) {
        const size_t n = size - fed < piece ? size - fed : piece;
        decoder.append(data + fed, n);
        fed += n;
        while (auto message = decoder.next())
            WebView::encode(*message, reencoded);
    }
    const size_t consumed = fed - decoder.pending();
    if (reencoded.size() != consumed || reencoded.compare(0, consumed, reinterpret_cast<const char*>(data), consumed))
        std::abort();
    return 0;
}
