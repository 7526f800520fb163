/*
 * Gives the GUI plain float functions by instantiating the header's colour conversion templates
 * with float.
 */
#include "platform/kits/ok_color/ok_color.h"

namespace ok_color {

HSL srgb_to_okhsl(RGB rgb)
{
    return srgbToOkhsl(rgb);
}

HSV srgb_to_okhsv(RGB rgb)
{
    return srgbToOkhsv(rgb);
}

RGB okhsl_to_srgb(HSL hsl)
{
    return okhslToSrgb(hsl);
}

RGB okhsv_to_srgb(HSV hsv)
{
    return okhsvToSrgb(hsv);
}

} // namespace ok_color
