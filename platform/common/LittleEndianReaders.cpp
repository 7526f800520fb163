#include "platform/common/LittleEndianReaders.h"

#include "platform/common/LogUtils.h"

#include <cstdint>
#include <cstring>

namespace {
const unsigned char* readInt32(const unsigned char* position, const unsigned char* end, int& out, bool bigEndian)
{
    if (end - position < 4)
        QIM_THROW(xEOFException());
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(position[i]) << (bigEndian ? 24 - 8 * i : 8 * i);
    out = static_cast<int>(value);
    return position + 4;
}
} // namespace

const unsigned char* ReadLittleInt32(const unsigned char* position, const unsigned char* end, int& out)
{
    return readInt32(position, end, out, false);
}

const unsigned char* ReadBigInt32(const unsigned char* position, const unsigned char* end, int& out)
{
    return readInt32(position, end, out, true);
}

const unsigned char* ReadLittleInt64(const unsigned char* position, const unsigned char* end, long long& out)
{
    int low = 0;
    int high = 0;
    position = ReadLittleInt32(position, end, low);
    position = ReadLittleInt32(position, end, high);
    out =
        static_cast<long long>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
    return position;
}

const char* ReadString(const char* text, std::string& out, const char* stopCharacters)
{
    const size_t length = std::strcspn(text, stopCharacters);
    out.assign(text, length);
    return text + length;
}

const char* EatUntilNextLine(const char* text)
{
    const char* p = text + std::strcspn(text, "\r\n\x1a");
    if (*p == '\0')
        return p;
    if (p[0] == '\r' && p[1] == '\n')
        ++p;
    return p + 1;
}
