// The text conversion of the text records: the raster layer's fonts have single-byte characters, the scripts write
// UTF-8.

#include "dravel/DravelGUI/DrawSpec.h"

#include <algorithm>
#include <string>

namespace DrawSpec {

bool utf8ToLatin1(const std::string& text, int byteCount, std::string& out)
{
    out.clear();
    const size_t n = size_t(std::clamp<int64_t>(byteCount, 0, int64_t(text.size())));
    out.reserve(n);
    bool cut = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(char(lead));
            i += 1;
        } else if (lead < 0xE0) {
            // Continuation bytes are not validated; a lead that ends the count reads its continuation as 0.
            const unsigned next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0u;
            const unsigned code = ((lead & 0x1Fu) << 6) | (next & 0x3Fu);
            out.push_back(char(code <= 0xFF ? code : 1));
            i += 2;
        } else {
            const size_t sequence = lead < 0xF0 ? 3 : 4;
            if (i + sequence > n)
                cut = true;
            out.push_back(char(1));
            i += sequence;
        }
    }
    return cut;
}

} // namespace DrawSpec
