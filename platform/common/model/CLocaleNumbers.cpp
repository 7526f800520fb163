#include "platform/common/model/CLocaleNumbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace Model::CLocale {

namespace {

// Made once and never freed: the C library functions below take it instead of the process's locale.
locale_t cLocale()
{
    static const locale_t sLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return sLocale;
}

} // namespace

void appendG(std::string& out, double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

double atod(const char* text)
{
    return strtod_l(text, nullptr, cLocale());
}

double strtod(const char* text, char** end)
{
    return strtod_l(text, end, cLocale());
}

float atof(const char* text)
{
    const double v = atod(text);
    // Narrowing a double beyond the float range is undefined; the hardware would give infinity.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax)
        return HUGE_VALF;
    if (v < -kMax)
        return -HUGE_VALF;
    return static_cast<float>(v);
}

float strtof(const char* text, char** end)
{
    return strtof_l(text, end, cLocale());
}

int format(char* out, std::size_t outSize, const char* format, double v)
{
    // uselocale changes only the calling thread.
    const locale_t previous = uselocale(cLocale());
    const int n = std::snprintf(out, outSize, format, v);
    uselocale(previous);
    return n;
}

} // namespace Model::CLocale
