#include "platform/common/StringConversion.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <langinfo.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendPercentEscaped(std::string& out, unsigned char byte)
{
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

bool isContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

int foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : static_cast<signed char>(c);
}

// The C library's tolower is only defined on unsigned char values.
long long foldWide(wchar_t c)
{
    return (c >= 0 && c <= UCHAR_MAX) ? std::tolower(static_cast<int>(c)) : static_cast<long long>(c);
}

int trailingBytesFor(unsigned char lead);

// Hand-written tables are read cell by cell, mostly short plain numbers: those are read here, with the result
// strtol and strtod give them, and everything else (blanks, exponents, hex, "inf", long or odd texts) is left to
// them.

bool readPlainSign(const char*& p, const char* end)
{
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    return negative;
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A sign and 1 to 9 digits, nothing else: never beyond int.
bool readPlainDecimalInt(const std::string& text, int& out)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = readPlainSign(p, end);
    if (p == end || end - p > 9)
        return false;
    int value = 0;
    for (; p < end; ++p) {
        if (!isDecimalDigit(*p))
            return false;
        value = value * 10 + (*p - '0');
    }
    out = negative ? -value : value;
    return true;
}

// A sign, digits and one radix point, nothing else, with at most 19 significant digits (far inside the range). A
// mantissa of at most 53 bits divided by an exact power of ten is one correctly rounded operation, as strtod's result
// is, in any rounding mode since the sign goes in first; longer ones (such as "%.17g" writes) go to from_chars,
// correctly rounded too, but only to nearest.
bool readPlainDecimalDouble(const std::string& text, double& out)
{
    static constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr uint64_t kExactLimit = uint64_t{1} << 53;
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = readPlainSign(p, end);
    const char* const unsignedStart = p;
    uint64_t mantissa = 0;
    bool anyDigit = false;
    int digits = 0; // from the first one that is not 0
    int fractionDigits = -1;
    for (; p < end; ++p) {
        if (isDecimalDigit(*p)) {
            anyDigit = true;
            // 19 digits cannot overflow 64 bits.
            if ((mantissa != 0 || *p != '0') && ++digits > 19)
                return false;
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
            if (fractionDigits >= 0)
                ++fractionDigits;
        } else if (*p == '.' && fractionDigits < 0) {
            fractionDigits = 0;
        } else {
            return false;
        }
    }
    if (!anyDigit)
        return false;
    // strtod reads the radix of the current locale.
    if (fractionDigits >= 0) {
        const char* radix = nl_langinfo(RADIXCHAR);
        if (radix[0] != '.' || radix[1] != '\0')
            return false;
    }
    if (mantissa <= kExactLimit && fractionDigits < static_cast<int>(kPowersOfTen.size())) {
        const double signedMantissa = negative ? -static_cast<double>(mantissa) : static_cast<double>(mantissa);
        out = signedMantissa / kPowersOfTen[static_cast<size_t>(std::max(fractionDigits, 0))];
        return true;
    }
    if (std::fegetround() != FE_TONEAREST)
        return false;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(unsignedStart, end, value);
    if (error != std::errc() || stop != end)
        return false;
    out = negative ? -value : value;
    return true;
}

} // namespace

std::string fromJuceS(const juce::String& s)
{
    return s.toStdString();
}

std::string ConvertToUTF8(const std::wstring& text)
{
    return juce::String(text.c_str()).toStdString();
}

// JUCE's converter sizes its buffer and fills it in two passes that disagree on ill-formed input (it writes past
// the buffer), so the text is decoded here: each byte that starts no well-formed sequence becomes U+FFFD.
std::wstring ConvertToWideStringFromUTF8(const char* utf8)
{
    if (!utf8)
        return std::wstring();
    // At most one character per byte: written in place, then cut to the characters made.
    std::wstring result(std::strlen(utf8), L'\0');
    size_t count = 0;
    const auto* source = reinterpret_cast<const unsigned char*>(utf8);
    while (*source != 0) {
        const int length = trailingBytesFor(*source) + 1;
        if (*source < 0x80) {
            result[count++] = static_cast<wchar_t>(*source++);
        } else if (length <= 4 && isLegalUTF8(source, length)) {
            uint32_t point = *source & (0xFFu >> (length + 1));
            for (int i = 1; i < length; ++i)
                point = (point << 6) | (source[i] & 0x3Fu);
            result[count++] = static_cast<wchar_t>(point);
            source += length;
        } else {
            result[count++] = static_cast<wchar_t>(0xFFFD);
            ++source;
        }
    }
    result.resize(count);
    return result;
}

std::wstring ConvertToWideString(const std::string& bytes)
{
    std::wstring result;
    result.reserve(bytes.size());
    for (char c : bytes)
        result += static_cast<wchar_t>(static_cast<signed char>(c));
    return result;
}

std::wstring ConvertToWideString(const unsigned int* units)
{
    std::wstring result;
    for (; *units != 0; ++units)
        result += static_cast<wchar_t>(*units);
    return result;
}

std::string ConvertToByteString(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text)
        result += static_cast<char>(c & 0xFF);
    return result;
}

std::string ConvertToByteString(const unsigned int* units)
{
    std::string result;
    for (; *units != 0; ++units)
        result += static_cast<char>(*units & 0xFF);
    return result;
}

void ConvertToIntString(const std::wstring& text, int n, unsigned int* out)
{
    const size_t count = std::min(text.size(), static_cast<size_t>(std::max(n, 0)));
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned int>(text[i]);
    out[count] = 0;
}

int getUTF8Length(const char* utf8)
{
    return juce::String::fromUTF8(utf8).length();
}

std::string normalizeUTF8(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status))
        throw std::runtime_error(u_errorName(status));
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

std::string ConvertIntToDecimalString(int value)
{
    return std::to_string(value);
}

std::string ConvertIntToHexString(int value, int digits)
{
    if (digits < 0)
        throw std::length_error("ConvertIntToHexString: negative digit count");
    const auto bits = static_cast<uint32_t>(value);
    std::string result(static_cast<size_t>(digits), '0');
    for (int i = 0; i < digits && i < 8; ++i)
        result[static_cast<size_t>(digits - 1 - i)] = kHexDigits[(bits >> (4 * i)) & 0xF];
    return result;
}

std::string ConvertDoubleToString(double value)
{
    return std::to_string(value);
}

std::string ConvertVersionToString(int packed)
{
    const auto bits = static_cast<uint32_t>(packed);
    const auto part = [bits](int shift) { return static_cast<char>(static_cast<uint8_t>('0' + (bits >> shift))); };
    return {part(16), '.', part(8), '.', part(0)};
}

bool ConvertDecimalStringToInt(const std::string& text, int& out)
{
    // Empty cells are common in tables and are what strtol makes of them.
    if (text.empty()) {
        out = 0;
        errno = 0;
        return false;
    }
    if (readPlainDecimalInt(text, out)) {
        errno = 0;
        return true;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    const bool overflow = errno == ERANGE || value < INT_MIN || value > INT_MAX;
    out = static_cast<int>(value);
    return end != begin && end == begin + text.size() && !overflow;
}

bool ConvertStringToDouble(const std::string& text, double& out)
{
    if (text.empty()) {
        out = 0.0;
        return false;
    }
    if (readPlainDecimalDouble(text, out))
        return true;
    const char* begin = text.c_str();
    char* end = nullptr;
    out = std::strtod(begin, &end);
    return end != begin && end == begin + text.size();
}

std::string makeValidUTF8(const char* text, int n)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    int i = 0;
    while (i < n && bytes[i] != 0) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        if (isContinuationByte(lead)) {
            appendPercentEscaped(out, lead);
            ++i;
            continue;
        }
        // Four-byte and longer leads take at most two continuation bytes here; the rest are escaped one by one
        // as stray continuation bytes on the next rounds.
        const int announced = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : 3;
        const int wanted = std::min(announced, 2);
        int taken = 1;
        while (taken <= wanted && i + taken < n && isContinuationByte(bytes[i + taken]))
            ++taken;
        if (announced <= 2 && taken == announced + 1) {
            out.append(text + i, static_cast<size_t>(taken));
        } else {
            for (int k = 0; k < taken; ++k)
                appendPercentEscaped(out, bytes[i + k]);
        }
        i += taken;
    }
    return out;
}

std::string sToLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool strless(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

int CompareByteStringsNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int left = foldAscii(*a);
        const int right = foldAscii(*b);
        if (left != right)
            return left - right;
        if (left == 0)
            return 0;
    }
}

int CompareByteStringsNoCase(const std::string& a, const std::string& b)
{
    return CompareByteStringsNoCase(a.c_str(), b.c_str());
}

int CompareWideStringsNoCase(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b) {
        const long long left = foldWide(*a);
        const long long right = foldWide(*b);
        if (left != right)
            // Code points differ by far less than INT_MAX; the clamp only keeps absurd values from overflowing.
            return static_cast<int>(std::clamp<long long>(left - right, INT_MIN, INT_MAX));
        if (left == 0)
            return 0;
    }
}

int CompareWideStringsNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareWideStringsNoCase(a.c_str(), b.c_str());
}

uint32_t CalculateHash(const std::wstring& text)
{
    uint32_t h = 0;
    const size_t length = text.size();
    if (length < 16) {
        for (wchar_t c : text)
            h = h * 37u + static_cast<uint32_t>(c);
        return h;
    }
    const size_t step = length / 8;
    for (size_t i = 0; i < length; i += step)
        h = h * 39u + static_cast<uint32_t>(text[i]);
    return h;
}

std::string getHash(const std::string& bytes)
{
    return juce::MD5(bytes.data(), bytes.size()).toHexString().toStdString();
}

void findandreplace(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string EscapeURL(const std::string& text)
{
    std::string result = text;
    findandreplace(result, " ", "%20");
    findandreplace(result, "+", "%2B");
    return result;
}

void splitString(std::vector<std::string>& out, const std::string& text, const std::string& delimiter)
{
    if (delimiter.empty()) {
        out.push_back(text);
        return;
    }
    size_t start = 0;
    for (size_t pos = text.find(delimiter); pos != std::string::npos; pos = text.find(delimiter, start)) {
        out.push_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    out.push_back(text.substr(start));
}

void str_trim_whitespace(char* text)
{
    const size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && text[first] == ' ')
        ++first;
    size_t last = length;
    while (last > first && text[last - 1] == ' ')
        --last;
    std::memmove(text, text + first, last - first);
    text[last - first] = '\0';
}

std::string quoteAndEscape(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    for (char c : text) {
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

std::string quoteForLuaLongBracket(const std::string& text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            result += '\\';
            result += c;
        } else if (byte < 0x20 || byte == 0x7F || c == '[' || c == ']') {
            // Three digits always, so that a digit after the escape is never read into it.
            result += '\\';
            result += static_cast<char>('0' + byte / 100);
            result += static_cast<char>('0' + byte / 10 % 10);
            result += static_cast<char>('0' + byte % 10);
        } else {
            result += c;
        }
    }
    result += '"';
    return result;
}

namespace {

// Continuation bytes that follow a lead byte, by the lead's top bits (5- and 6-byte forms included so that they
// are recognised, and rejected, as one sequence).
int trailingBytesFor(unsigned char lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

constexpr uint64_t kReplacementCharacter = 0xFFFD;
constexpr uint64_t kMaxCodePoint = 0x10FFFF;

} // namespace

bool isLegalUTF8(const unsigned char* source, int length)
{
    if (length < 1 || length > 4)
        return false;
    const unsigned char lead = source[0];
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4)
        return false;
    for (int i = 1; i < length; ++i)
        if (!isContinuationByte(source[i]))
            return false;
    if (length >= 2) {
        // Reject overlong three- and four-byte forms, encoded surrogates and values above U+10FFFF.
        const unsigned char second = source[1];
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second >= 0x90))
            return false;
    }
    return true;
}

eConversionResult ConvertUTF8toUTF32(const unsigned char*& sourceStart, const unsigned char* sourceEnd,
                                     uint64_t*& targetStart, uint64_t* targetEnd, int flags)
{
    eConversionResult result = kConversionOK;
    const unsigned char* source = sourceStart;
    uint64_t* target = targetStart;
    while (source < sourceEnd) {
        const int extra = trailingBytesFor(*source);
        if (extra >= sourceEnd - source) {
            result = kSourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extra + 1)) {
            result = kSourceIllegal;
            break;
        }
        if (target >= targetEnd) {
            result = kTargetExhausted;
            break;
        }
        // Legal sequences are at most four bytes long, so the lead keeps 7 - extra - 1 payload bits.
        uint64_t ch = extra == 0 ? *source : (*source & (0x3Fu >> extra));
        for (int i = 1; i <= extra; ++i)
            ch = (ch << 6) | (source[i] & 0x3Fu);
        if (ch <= kMaxCodePoint) {
            if (ch >= 0xD800 && ch <= 0xDFFF) {
                if (flags == kStrictConversion) {
                    result = kSourceIllegal;
                    break;
                }
                *target++ = kReplacementCharacter;
            } else {
                *target++ = ch;
            }
        } else {
            result = kSourceIllegal;
            *target++ = kReplacementCharacter;
        }
        source += extra + 1;
    }
    sourceStart = source;
    targetStart = target;
    return result;
}
