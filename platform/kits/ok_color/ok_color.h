#pragma once
// The Okhsl and Okhsv colour models over sRGB: perceptual hue, saturation and lightness (or value) built on the
// Oklab space and fitted to the sRGB gamut. Hue is in turns (0 to 1), the other components 0 to 1, sRGB
// components 0 to 1 (gamma-encoded). The formulas are templates on the scalar type so that the float forms the
// GUI uses can be checked against the same formulas in double precision.

#include <algorithm>
#include <cmath>
#include <limits>

namespace ok_color {

template <typename T> struct tLab
{
    T L, a, b;
};
template <typename T> struct tRGB
{
    T r, g, b;
};
template <typename T> struct tHSL
{
    T h, s, l;
};
template <typename T> struct tHSV
{
    T h, s, v;
};

using Lab = tLab<float>;
using RGB = tRGB<float>;
using HSL = tHSL<float>;
using HSV = tHSV<float>;

namespace detail {

template <typename T> struct tLC
{
    T L, C;
};
template <typename T> struct tST
{
    T S, T_;
};
template <typename T> struct tCs
{
    T C0, Cmid, Cmax;
};

template <typename T> constexpr T kPi = T(3.14159265358979323846);

template <typename T> T srgbTransfer(T a)
{
    return T(0.0031308) >= a ? T(12.92) * a : T(1.055) * std::pow(a, T(1) / T(2.4)) - T(0.055);
}

template <typename T> T srgbTransferInv(T a)
{
    return T(0.04045) < a ? std::pow((a + T(0.055)) / T(1.055), T(2.4)) : a / T(12.92);
}

// Maximum saturation S = C / L for a hue (a, b unit vector) where some linear sRGB component reaches 0: a
// polynomial first guess, then one Halley step.
template <typename T> T computeMaxSaturation(T a, T b)
{
    T k0, k1, k2, k3, k4, wl, wm, ws;
    if (T(-1.88170328) * a - T(0.80936493) * b > T(1)) {
        k0 = T(1.19086277), k1 = T(1.76576728), k2 = T(0.59662641), k3 = T(0.75515197), k4 = T(0.56771245);
        wl = T(4.0767416621), wm = T(-3.3077115913), ws = T(0.2309699292);
    } else if (T(1.81444104) * a - T(1.19445276) * b > T(1)) {
        k0 = T(0.73956515), k1 = T(-0.45954404), k2 = T(0.08285427), k3 = T(0.12541070), k4 = T(0.14503204);
        wl = T(-1.2684380046), wm = T(2.6097574011), ws = T(-0.3413193965);
    } else {
        k0 = T(1.35733652), k1 = T(-0.00915799), k2 = T(-1.15130210), k3 = T(-0.50559606), k4 = T(0.00692167);
        wl = T(-0.0041960863), wm = T(-0.7034186147), ws = T(1.7076147010);
    }
    T S = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;
    const T kl = T(0.3963377774) * a + T(0.2158037573) * b;
    const T km = T(-0.1055613458) * a - T(0.0638541728) * b;
    const T ks = T(-0.0894841775) * a - T(1.2914855480) * b;
    const T l_ = T(1) + S * kl, m_ = T(1) + S * km, s_ = T(1) + S * ks;
    const T l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    const T ldS = T(3) * kl * l_ * l_, mdS = T(3) * km * m_ * m_, sdS = T(3) * ks * s_ * s_;
    const T ldS2 = T(6) * kl * kl * l_, mdS2 = T(6) * km * km * m_, sdS2 = T(6) * ks * ks * s_;
    const T f = wl * l + wm * m + ws * s;
    const T f1 = wl * ldS + wm * mdS + ws * sdS;
    const T f2 = wl * ldS2 + wm * mdS2 + ws * sdS2;
    return S - f * f1 / (f1 * f1 - T(0.5) * f * f2);
}

} // namespace detail

template <typename T> tLab<T> linearSrgbToOklab(tRGB<T> c)
{
    const T l = std::cbrt(T(0.4122214708) * c.r + T(0.5363325363) * c.g + T(0.0514459929) * c.b);
    const T m = std::cbrt(T(0.2119034982) * c.r + T(0.6806995451) * c.g + T(0.1073969566) * c.b);
    const T s = std::cbrt(T(0.0883024619) * c.r + T(0.2817188376) * c.g + T(0.6299787005) * c.b);
    return {T(0.2104542553) * l + T(0.7936177850) * m - T(0.0040720468) * s,
            T(1.9779984951) * l - T(2.4285922050) * m + T(0.4505937099) * s,
            T(0.0259040371) * l + T(0.7827717662) * m - T(0.8086757660) * s};
}

template <typename T> tRGB<T> oklabToLinearSrgb(tLab<T> c)
{
    const T l_ = c.L + T(0.3963377774) * c.a + T(0.2158037573) * c.b;
    const T m_ = c.L - T(0.1055613458) * c.a - T(0.0638541728) * c.b;
    const T s_ = c.L - T(0.0894841775) * c.a - T(1.2914855480) * c.b;
    const T l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return {T(4.0767416621) * l - T(3.3077115913) * m + T(0.2309699292) * s,
            T(-1.2684380046) * l + T(2.6097574011) * m - T(0.3413193965) * s,
            T(-0.0041960863) * l - T(0.7034186147) * m + T(1.7076147010) * s};
}

namespace detail {

// The lightness and chroma of the most saturated colour of a hue.
template <typename T> tLC<T> findCusp(T a, T b)
{
    const T S = computeMaxSaturation(a, b);
    const tRGB<T> rgb = oklabToLinearSrgb(tLab<T>{T(1), S * a, S * b});
    const T L = std::cbrt(T(1) / std::max(std::max(rgb.r, rgb.g), rgb.b));
    return {L, L * S};
}

// Where the line from (L0, 0) to (L1, C1) of a hue leaves the gamut, as the fraction t of the line.
template <typename T> T findGamutIntersection(T a, T b, T L1, T C1, T L0, tLC<T> cusp)
{
    if ((L1 - L0) * cusp.C - (cusp.L - L0) * C1 <= T(0))
        return cusp.C * L0 / (C1 * cusp.L + cusp.C * (L0 - L1));
    T t = cusp.C * (L0 - T(1)) / (C1 * (cusp.L - T(1)) + cusp.C * (L0 - L1));
    const T dL = L1 - L0, dC = C1;
    const T kl = T(0.3963377774) * a + T(0.2158037573) * b;
    const T km = T(-0.1055613458) * a - T(0.0638541728) * b;
    const T ks = T(-0.0894841775) * a - T(1.2914855480) * b;
    const T ldt = dL + dC * kl, mdt = dL + dC * km, sdt = dL + dC * ks;
    const T L = L0 * (T(1) - t) + t * L1, C = t * C1;
    const T l_ = L + C * kl, m_ = L + C * km, s_ = L + C * ks;
    const T l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    const T l1 = T(3) * ldt * l_ * l_, m1 = T(3) * mdt * m_ * m_, s1 = T(3) * sdt * s_ * s_;
    const T l2 = T(6) * ldt * ldt * l_, m2 = T(6) * mdt * mdt * m_, s2 = T(6) * sdt * sdt * s_;
    // One Halley step per channel towards where it reaches 1; the nearest wins.
    const auto step = [&](T wl, T wm, T ws) {
        const T f = wl * l + wm * m + ws * s - T(1);
        const T f1 = wl * l1 + wm * m1 + ws * s1;
        const T f2 = wl * l2 + wm * m2 + ws * s2;
        const T u = f1 / (f1 * f1 - T(0.5) * f * f2);
        return u >= T(0) ? -f * u : std::numeric_limits<T>::max();
    };
    const T tr = step(T(4.0767416621), T(-3.3077115913), T(0.2309699292));
    const T tg = step(T(-1.2684380046), T(2.6097574011), T(-0.3413193965));
    const T tb = step(T(-0.0041960863), T(-0.7034186147), T(1.7076147010));
    return t + std::min(tr, std::min(tg, tb));
}

constexpr double kToeK1 = 0.206, kToeK2 = 0.03, kToeK3 = (1.0 + kToeK1) / (1.0 + kToeK2);

template <typename T> T toe(T x)
{
    const T k1 = T(kToeK1), k2 = T(kToeK2), k3 = T(kToeK3);
    return T(0.5) * (k3 * x - k1 + std::sqrt((k3 * x - k1) * (k3 * x - k1) + T(4) * k2 * k3 * x));
}

template <typename T> T toeInv(T x)
{
    const T k1 = T(kToeK1), k2 = T(kToeK2), k3 = T(kToeK3);
    return (x * x + k1 * x) / (k3 * (x + k2));
}

template <typename T> tST<T> toST(tLC<T> cusp)
{
    return {cusp.C / cusp.L, cusp.C / (T(1) - cusp.L)};
}

// A smooth approximation of the cusp's S and T, for the middle of the saturation range.
template <typename T> tST<T> getSTMid(T a, T b)
{
    const T S = T(0.11516993) + T(1) / (T(7.44778970) + T(4.15901240) * b +
                                        a * (T(-2.19557347) + T(1.75198401) * b +
                                             a * (T(-2.13704948) - T(10.02301043) * b +
                                                  a * (T(-4.24894561) + T(5.38770819) * b + T(4.69891013) * a))));
    const T Tm = T(0.11239642) + T(1) / (T(1.61320320) - T(0.68124379) * b +
                                         a * (T(0.40370612) + T(0.90148123) * b +
                                              a * (T(-0.27087943) + T(0.61223990) * b +
                                                   a * (T(0.00299215) - T(0.45399568) * b - T(0.14661872) * a))));
    return {S, Tm};
}

template <typename T> tCs<T> getCs(T L, T a, T b)
{
    const tLC<T> cusp = findCusp(a, b);
    const T Cmax = findGamutIntersection(a, b, L, T(1), L, cusp);
    const tST<T> stMax = toST(cusp);
    const T k = Cmax / std::min(L * stMax.S, (T(1) - L) * stMax.T_);
    const tST<T> stMid = getSTMid(a, b);
    const T Ca = L * stMid.S, Cb = (T(1) - L) * stMid.T_;
    const T Cmid = T(0.9) * k * std::sqrt(std::sqrt(T(1) / (T(1) / (Ca * Ca * Ca * Ca) + T(1) / (Cb * Cb * Cb * Cb))));
    const T C0a = L * T(0.4), C0b = (T(1) - L) * T(0.8);
    const T C0 = std::sqrt(T(1) / (T(1) / (C0a * C0a) + T(1) / (C0b * C0b)));
    return {C0, Cmid, Cmax};
}

// Chroma and the unit hue vector of a Lab colour; a grey has no hue, and takes hue 0 so that its saturation
// comes out 0 instead of undefined.
template <typename T> void chromaAndHue(const tLab<T>& lab, T& C, T& a, T& b, T& h)
{
    C = std::sqrt(lab.a * lab.a + lab.b * lab.b);
    if (C == T(0)) {
        a = T(1), b = T(0), h = T(0);
        return;
    }
    a = lab.a / C, b = lab.b / C;
    h = T(0.5) + T(0.5) * std::atan2(-lab.b, -lab.a) / kPi<T>;
}

// Gamma-encoded sRGB of an Oklab colour.
template <typename T> tRGB<T> encodedSrgb(const tLab<T>& lab)
{
    const tRGB<T> rgb = oklabToLinearSrgb(lab);
    return {srgbTransfer(rgb.r), srgbTransfer(rgb.g), srgbTransfer(rgb.b)};
}

// The Oklab colour of gamma-encoded sRGB, with its chroma and hue.
template <typename T> tLab<T> labOfSrgb(const tRGB<T>& rgb, T& C, T& a, T& b, T& h)
{
    const tLab<T> lab =
        linearSrgbToOklab(tRGB<T>{srgbTransferInv(rgb.r), srgbTransferInv(rgb.g), srgbTransferInv(rgb.b)});
    chromaAndHue(lab, C, a, b, h);
    return lab;
}

} // namespace detail

template <typename T> tRGB<T> okhslToSrgb(tHSL<T> hsl)
{
    using namespace detail;
    if (hsl.l >= T(1))
        return {T(1), T(1), T(1)};
    if (hsl.l <= T(0))
        return {T(0), T(0), T(0)};
    const T a = std::cos(T(2) * kPi<T> * hsl.h), b = std::sin(T(2) * kPi<T> * hsl.h);
    const T L = toeInv(hsl.l);
    const tCs<T> cs = getCs(L, a, b);
    const T mid = T(0.8), midInv = T(1.25);
    T C = T(0);
    if (hsl.s <= T(0)) {
        // The limit of the first branch; the range terms may be undefined at the ends of L.
    } else if (hsl.s < mid) {
        const T t = midInv * hsl.s;
        const T k1 = mid * cs.C0;
        const T k2 = T(1) - k1 / cs.Cmid;
        C = t * k1 / (T(1) - k2 * t);
    } else {
        const T t = (hsl.s - mid) / (T(1) - mid);
        const T k0 = cs.Cmid;
        const T k1 = (T(1) - mid) * cs.Cmid * cs.Cmid * midInv * midInv / cs.C0;
        const T k2 = T(1) - k1 / (cs.Cmax - cs.Cmid);
        C = k0 + t * k1 / (T(1) - k2 * t);
    }
    return encodedSrgb(tLab<T>{L, C * a, C * b});
}

template <typename T> tHSL<T> srgbToOkhsl(tRGB<T> rgb)
{
    using namespace detail;
    T C, a, b, h;
    const tLab<T> lab = labOfSrgb(rgb, C, a, b, h);
    const T L = lab.L;
    T s = T(0);
    // At the ends of L the chroma range is empty (and its terms undefined): no saturation there.
    if (C > T(0) && L > T(0) && L < T(1)) {
        const tCs<T> cs = getCs(L, a, b);
        const T mid = T(0.8), midInv = T(1.25);
        if (C < cs.Cmid) {
            const T k1 = mid * cs.C0;
            const T k2 = T(1) - k1 / cs.Cmid;
            s = C / (k1 + k2 * C) * mid;
        } else {
            const T k0 = cs.Cmid;
            const T k1 = (T(1) - mid) * cs.Cmid * cs.Cmid * midInv * midInv / cs.C0;
            const T k2 = T(1) - k1 / (cs.Cmax - cs.Cmid);
            s = mid + (T(1) - mid) * ((C - k0) / (k1 + k2 * (C - k0)));
        }
    }
    return {h, s, toe(L)};
}

template <typename T> tRGB<T> okhsvToSrgb(tHSV<T> hsv)
{
    using namespace detail;
    if (hsv.v <= T(0))
        return {T(0), T(0), T(0)};
    const T a = std::cos(T(2) * kPi<T> * hsv.h), b = std::sin(T(2) * kPi<T> * hsv.h);
    const tST<T> stMax = toST(findCusp(a, b));
    const T S0 = T(0.5);
    const T k = T(1) - S0 / stMax.S;
    const T Lv = T(1) - hsv.s * S0 / (S0 + stMax.T_ - stMax.T_ * k * hsv.s);
    const T Cv = hsv.s * stMax.T_ * S0 / (S0 + stMax.T_ - stMax.T_ * k * hsv.s);
    T L = hsv.v * Lv, C = hsv.v * Cv;
    // Compensate for the toe and for the curved top of the gamut.
    const T Lvt = toeInv(Lv);
    const T Cvt = Cv * Lvt / Lv;
    const T Lnew = toeInv(L);
    C = C * Lnew / L;
    L = Lnew;
    const tRGB<T> scale = oklabToLinearSrgb(tLab<T>{Lvt, a * Cvt, b * Cvt});
    const T scaleL = std::cbrt(T(1) / std::max(std::max(scale.r, scale.g), std::max(scale.b, T(0))));
    L = L * scaleL, C = C * scaleL;
    return encodedSrgb(tLab<T>{L, C * a, C * b});
}

template <typename T> tHSV<T> srgbToOkhsv(tRGB<T> rgb)
{
    using namespace detail;
    T C, a, b, h;
    const tLab<T> lab = labOfSrgb(rgb, C, a, b, h);
    T L = lab.L;
    if (L <= T(0))
        return {h, T(0), T(0)};
    const tST<T> stMax = toST(findCusp(a, b));
    const T S0 = T(0.5);
    const T k = T(1) - S0 / stMax.S;
    const T t = stMax.T_ / (C + L * stMax.T_);
    const T Lv = t * L, Cv = t * C;
    const T Lvt = toeInv(Lv);
    const T Cvt = Cv * Lvt / Lv;
    const tRGB<T> scale = oklabToLinearSrgb(tLab<T>{Lvt, a * Cvt, b * Cvt});
    const T scaleL = std::cbrt(T(1) / std::max(std::max(scale.r, scale.g), std::max(scale.b, T(0))));
    L = L / scaleL, C = C / scaleL;
    C = C * toe(L) / L;
    L = toe(L);
    const T v = L / Lv;
    const T s = (S0 + stMax.T_) * Cv / ((stMax.T_ * S0) + stMax.T_ * k * Cv);
    return {h, s, v};
}

// The float forms the GUI calls.
HSL srgb_to_okhsl(RGB rgb);
HSV srgb_to_okhsv(RGB rgb);
RGB okhsl_to_srgb(HSL hsl);
RGB okhsv_to_srgb(HSV hsv);

} // namespace ok_color
