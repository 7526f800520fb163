#pragma once
// The byte streams of the MIDI file codec: a binary file in memory and MIDI hex text (two hexadecimal digits per
// byte, the form MIDI data takes in model values, Lua strings and CSV cells). None owns its storage; all are
// short-lived locals of their caller.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Reads at or beyond getsize() give 0 and consume nothing, so a reader never leaves its buffer or text.
class iMidiParserReadStream
{
public:
    virtual int peekc() = 0;
    virtual int getc() = 0;
    virtual int getsize() = 0;
    virtual int tell() = 0;

protected:
    // Never deleted through the interface: streams are locals.
    ~iMidiParserReadStream() = default;
};

class iMidiParserWriteStream
{
public:
    virtual int putc(unsigned char c) = 0;
    virtual int tell() = 0;

protected:
    ~iMidiParserWriteStream() = default;
};

// The codec instantiates its loader for the final classes, so their inline members are called directly.
class cMidiParserReadStreamMem final : public iMidiParserReadStream
{
public:
    cMidiParserReadStreamMem(int size, const unsigned char* data) : fData(data), fSize(size > 0 && data ? size : 0) {}

    int peekc() override { return fPos < fSize ? fData[fPos] : 0; }
    int getc() override { return fPos < fSize ? fData[fPos++] : 0; }
    int getsize() override { return fSize; }
    int tell() override { return fPos; }

private:
    const unsigned char* fData;
    int fSize;
    int fPos = 0;
};

class cMidiParserWriteStreamMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteStreamMem(std::vector<unsigned char>& bytes) : fBytes(bytes) {}

    int putc(unsigned char c) override
    {
        fBytes.push_back(c);
        return 1;
    }
    int tell() override { return int(fBytes.size()); }

private:
    std::vector<unsigned char>& fBytes;
};

namespace MidiHexText {
constexpr std::array<uint8_t, 256> makeNibbles()
{
    std::array<uint8_t, 256> nibbles{};
    for (uint8_t& n : nibbles)
        n = 0xFF;
    for (int d = 0; d < 10; ++d)
        nibbles['0' + d] = uint8_t(d);
    for (int d = 0; d < 6; ++d) {
        nibbles['A' + d] = uint8_t(10 + d);
        nibbles['a' + d] = uint8_t(10 + d);
    }
    return nibbles;
}
// The value of a hex digit (either case); any other character is 0xFF.
inline constexpr std::array<uint8_t, 256> kNibble = makeNibbles();

inline unsigned char decodeByte(char high, char low)
{
    return static_cast<unsigned char>((kNibble[uint8_t(high)] << 4) | kNibble[uint8_t(low)]);
}
} // namespace MidiHexText

class cMidiParserReadTextMem final : public iMidiParserReadStream
{
public:
    explicit cMidiParserReadTextMem(const char* text)
        : fText(text ? text : ""), fSize(int(std::min<size_t>(std::strlen(fText) / 2, 0x7FFFFFFF)))
    {}

    int peekc() override
    {
        return fPos < fSize ? MidiHexText::decodeByte(fText[2 * size_t(fPos)], fText[2 * size_t(fPos) + 1]) : 0;
    }
    int getc() override
    {
        if (fPos >= fSize)
            return 0;
        const int c = MidiHexText::decodeByte(fText[2 * size_t(fPos)], fText[2 * size_t(fPos) + 1]);
        ++fPos;
        return c;
    }
    int getsize() override { return fSize; }
    int tell() override { return fPos; }

private:
    const char* fText;
    int fSize;
    int fPos = 0;
};

class cMidiParserWriteTextMem final : public iMidiParserWriteStream
{
public:
    explicit cMidiParserWriteTextMem(std::vector<char>& text) : fText(text) {}

    int putc(unsigned char c) override
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        const char pair[2] = {kDigits[c >> 4], kDigits[c & 0x0F]};
        fText.insert(fText.end(), pair, pair + 2);
        return 1;
    }
    int tell() override { return int(fText.size() / 2); }

private:
    std::vector<char>& fText;
};
