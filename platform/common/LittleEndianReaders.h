#pragma once
// Cursor readers over byte and text buffers for the binary and text file readers: little- and big-endian integers
// that refuse to read past the end of the data, and line and word scanners over NUL-terminated text.

#include <stdexcept>
#include <string>

class xEOFException : public std::runtime_error
{
public:
    xEOFException() : std::runtime_error("End of file error") {}
};

// Each returns the position after the value; with too few bytes left it throws xEOFException and leaves out as
// it was.
const unsigned char* ReadLittleInt32(const unsigned char* position, const unsigned char* end, int& out);
const unsigned char* ReadBigInt32(const unsigned char* position, const unsigned char* end, int& out);
// The low half comes first.
const unsigned char* ReadLittleInt64(const unsigned char* position, const unsigned char* end, long long& out);

// out = the text up to the first stop character or the NUL; returns the position of that character.
const char* ReadString(const char* text, std::string& out, const char* stopCharacters);

// The position after the next CR, LF or 0x1A (CR LF counts as one), or the position of the terminating NUL.
const char* EatUntilNextLine(const char* text);
