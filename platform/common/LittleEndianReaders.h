#pragma once
// Cursor readers over byte and text buffers for the binary and text file readers: little- and big-endian integers
// that refuse to read past the end of the data, and line and word scanners over NUL-terminated text.

#include <cstdint>
#include <stdexcept>
#include <string>

class xEOFException : public std::runtime_error
{
public:
    xEOFException() : std::runtime_error("End of file error") {}
};

namespace LittleEndianReadersDetail {
[[noreturn]] void throwEndOfData();

inline const unsigned char* readInt32(const unsigned char* position, const unsigned char* end, int& out, bool bigEndian)
{
    if (end - position < 4)
        throwEndOfData();
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(position[i]) << (bigEndian ? 24 - 8 * i : 8 * i);
    out = static_cast<int>(value);
    return position + 4;
}
} // namespace LittleEndianReadersDetail

// Each returns the position after the value; with too few bytes left it throws xEOFException and leaves out as
// it was. The 32-bit readers are inline: table readers call them once per field.
inline const unsigned char* ReadLittleInt32(const unsigned char* position, const unsigned char* end, int& out)
{
    return LittleEndianReadersDetail::readInt32(position, end, out, false);
}

inline const unsigned char* ReadBigInt32(const unsigned char* position, const unsigned char* end, int& out)
{
    return LittleEndianReadersDetail::readInt32(position, end, out, true);
}

// The low half comes first.
const unsigned char* ReadLittleInt64(const unsigned char* position, const unsigned char* end, long long& out);

// out = the text up to the first stop character or the NUL; returns the position of that character.
const char* ReadString(const char* text, std::string& out, const char* stopCharacters);

// The position after the next CR, LF or 0x1A (CR LF counts as one), or the position of the terminating NUL.
const char* EatUntilNextLine(const char* text);
