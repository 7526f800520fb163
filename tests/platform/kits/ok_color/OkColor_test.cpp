// The float colour conversions against the same formulas in double precision, and the Oklab core against the
// published reference values.

#include "platform/kits/ok_color/ok_color.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct cColour
{
    double r, g, b;
};

// Saturated, dark, light, grey and near-grey colours across the hue circle.
const cColour kColours[] = {{1, 0, 0},         {0, 1, 0},         {0, 0, 1},          {1, 1, 0},
                            {0, 1, 1},         {1, 0, 1},         {0.5, 0.5, 0.5},    {0.2, 0.4, 0.6},
                            {0.9, 0.8, 0.1},   {0.05, 0.1, 0.02}, {0.98, 0.95, 0.97}, {0.3, 0.3, 0.31},
                            {0.75, 0.2, 0.55}, {0.01, 0.01, 0.01}};

TEST(OkColor, OklabMatchesThePublishedValues)
{
    const ok_color::tLab<double> red = ok_color::linearSrgbToOklab(ok_color::tRGB<double>{1, 0, 0});
    EXPECT_NEAR(red.L, 0.627955, 1e-5);
    EXPECT_NEAR(red.a, 0.224863, 1e-5);
    EXPECT_NEAR(red.b, 0.125846, 1e-5);
    const ok_color::tLab<double> white = ok_color::linearSrgbToOklab(ok_color::tRGB<double>{1, 1, 1});
    EXPECT_NEAR(white.L, 1.0, 1e-5);
    EXPECT_NEAR(white.a, 0.0, 1e-5);
    EXPECT_NEAR(white.b, 0.0, 1e-5);
}

// Colours on the gamut's boundary (a component at 0 or 1) sit where the fitted steps are most sensitive; the
// float forms stay within 1e-3 there and within 1e-5 inside. A grey has no hue to compare.
TEST(OkColor, FloatFormsMatchTheDoubleReference)
{
    for (const cColour& c : kColours) {
        SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b));
        const bool onBoundary = c.r == 0 || c.g == 0 || c.b == 0 || c.r == 1 || c.g == 1 || c.b == 1;
        const double tolerance = onBoundary ? 1e-3 : 1e-5;
        const ok_color::tRGB<double> rgb{c.r, c.g, c.b};
        const ok_color::RGB rgbF{static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};

        const ok_color::tHSL<double> hsl = ok_color::srgbToOkhsl(rgb);
        const ok_color::HSL hslF = ok_color::srgb_to_okhsl(rgbF);
        if (hsl.s > 1e-4)
            EXPECT_NEAR(hslF.h, hsl.h, tolerance);
        EXPECT_NEAR(hslF.s, hsl.s, tolerance);
        EXPECT_NEAR(hslF.l, hsl.l, tolerance);

        const ok_color::tHSV<double> hsv = ok_color::srgbToOkhsv(rgb);
        const ok_color::HSV hsvF = ok_color::srgb_to_okhsv(rgbF);
        if (hsv.s > 1e-4)
            EXPECT_NEAR(hsvF.h, hsv.h, tolerance);
        EXPECT_NEAR(hsvF.s, hsv.s, tolerance);
        EXPECT_NEAR(hsvF.v, hsv.v, tolerance);

        // Back again: the forms are each other's inverse up to their fitted steps and rounded matrices.
        for (const ok_color::tRGB<double>& back : {ok_color::okhslToSrgb(hsl), ok_color::okhsvToSrgb(hsv)}) {
            EXPECT_NEAR(back.r, c.r, 1e-5);
            EXPECT_NEAR(back.g, c.g, 1e-5);
            EXPECT_NEAR(back.b, c.b, 1e-5);
        }
        for (const ok_color::RGB& back : {ok_color::okhsl_to_srgb(hslF), ok_color::okhsv_to_srgb(hsvF)}) {
            EXPECT_NEAR(back.r, c.r, 1e-4);
            EXPECT_NEAR(back.g, c.g, 1e-4);
            EXPECT_NEAR(back.b, c.b, 1e-4);
        }
    }
}

TEST(OkColor, TheEndsOfTheScales)
{
    const ok_color::HSL white = ok_color::srgb_to_okhsl({1, 1, 1});
    EXPECT_EQ(white.s, 0.0f);
    EXPECT_NEAR(white.l, 1.0f, 1e-6);
    const ok_color::RGB back = ok_color::okhsl_to_srgb(white);
    EXPECT_NEAR(back.r, 1.0f, 1e-6);
    EXPECT_NEAR(back.g, 1.0f, 1e-6);
    EXPECT_NEAR(back.b, 1.0f, 1e-6);
    const ok_color::HSV black = ok_color::srgb_to_okhsv({0, 0, 0});
    EXPECT_EQ(black.v, 0.0f);
    const ok_color::RGB fromBlack = ok_color::okhsv_to_srgb({0.3f, 1.0f, 0.0f});
    EXPECT_EQ(fromBlack.r, 0.0f);
    EXPECT_EQ(fromBlack.g, 0.0f);
    EXPECT_EQ(fromBlack.b, 0.0f);
}

} // namespace
