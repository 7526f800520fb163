#pragma once

// Text conversions and small text jobs used by every layer. Text is UTF-8 std::string throughout; wide strings
// (32-bit wchar_t) and zero-terminated arrays of 32-bit units appear only where paths cross into the resource and
// archive layers. All functions are stateless and thread-safe.

#include <cstdint>
#include <string>
#include <vector>

namespace juce {
class String;
}

// Representations
std::string fromJuceS(const juce::String& s);
std::string ConvertToUTF8(const std::wstring& text);
std::wstring ConvertToWideStringFromUTF8(const char* utf8);
// One wide character per byte, the byte taken as a signed char; no UTF-8 decoding.
std::wstring ConvertToWideString(const std::string& bytes);
std::wstring ConvertToWideString(const unsigned int* units);
std::string ConvertToByteString(const std::wstring& text);
std::string ConvertToByteString(const unsigned int* units);
// Writes at most n characters and a terminating 0, so out must hold n + 1 units. A negative n writes only the 0.
void ConvertToIntString(const std::wstring& text, int n, unsigned int* out);
int getUTF8Length(const char* utf8);
// NFC; throws std::runtime_error carrying ICU's error name when ICU fails.
std::string normalizeUTF8(const std::string& text);

// Numbers
std::string ConvertIntToDecimalString(int value);
// Exactly `digits` lower-case hex digits of the value's low 4 * digits bits. Digits beyond the eighth are 0 (the
// value has 32 bits); a negative count throws std::length_error.
std::string ConvertIntToHexString(int value, int digits);
std::string ConvertDoubleToString(double value);
std::string ConvertVersionToString(int packed);
// Both write out in any case and succeed only when something was parsed and nothing is left over. A decimal
// text outside the range of int fails as well.
bool ConvertDecimalStringToInt(const std::string& text, int& out);
bool ConvertStringToDouble(const std::string& text, double& out);

// Text utilities
// Keeps well-formed 1- to 3-byte sequences and writes every other byte as "%xx", so the result is always
// structurally valid UTF-8 without 4-byte characters. Reads at most n bytes and stops at a NUL.
std::string makeValidUTF8(const char* text, int n);
std::string sToLower(std::string text);
bool strless(const char* a, const char* b);
int CompareByteStringsNoCase(const char* a, const char* b);
int CompareByteStringsNoCase(const std::string& a, const std::string& b);
int CompareWideStringsNoCase(const wchar_t* a, const wchar_t* b);
int CompareWideStringsNoCase(const std::wstring& a, const std::wstring& b);
uint32_t CalculateHash(const std::wstring& text);
std::string getHash(const std::string& bytes);
// An empty pattern leaves the text unchanged.
void findandreplace(std::string& text, const std::string& from, const std::string& to);
std::string EscapeURL(const std::string& text);
// Appends to out without clearing it. An empty delimiter appends the whole text as one part.
void splitString(std::vector<std::string>& out, const std::string& text, const std::string& delimiter);
// Trims the blank ' ' only; tabs and line ends stay.
void str_trim_whitespace(char* text);
std::string quoteAndEscape(const std::string& text);
// text as a Lua string literal that may stand inside a long bracket of any level and on one line: in double quotes,
// backslash and quote behind a backslash, bytes below 0x20, 0x7F, "[" and "]" as three-digit decimal escapes. Lua
// reads it back as text.
std::string quoteForLuaLongBracket(const std::string& text);

// UTF-8 to UTF-32 conversion of a byte range into a range of 64-bit code points.
enum eConversionResult : int
{
    kConversionOK = 0,
    kSourceExhausted = 1, // the source ends inside a sequence, which stays unconsumed
    kTargetExhausted = 2, // the target is full; the sequence that did not fit stays unconsumed
    kSourceIllegal = 3,
};

enum eConversionFlags : int
{
    kStrictConversion = 0,  // a surrogate stops the conversion
    kLenientConversion = 1, // surrogates become U+FFFD; any non-zero value means lenient
};

// sourceStart and targetStart are advanced past the units converted; nothing is read at or after sourceEnd and
// nothing is written at or after targetEnd.
eConversionResult ConvertUTF8toUTF32(const unsigned char*& sourceStart, const unsigned char* sourceEnd,
                                     uint64_t*& targetStart, uint64_t* targetEnd, int flags);
// Whether the `length` bytes at source form one legal UTF-8 sequence (length 1 to 4).
bool isLegalUTF8(const unsigned char* source, int length);
