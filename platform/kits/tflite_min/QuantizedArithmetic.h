#pragma once
// The integer arithmetic of the model format's quantised kernels: real multipliers as a 31-bit fixed-point
// significand and a power-of-two shift, the rounding multiply-high and shift steps, and the fixed-point exp,
// logistic, tanh and reciprocal that the int8 activations and SOFTMAX are defined by. Results must equal the
// format's reference kernels bit for bit, so every rounding step below is theirs, not a nicer one. Additions wrap
// (the reference leaves overflow undefined; hostile models may reach it).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <emmintrin.h>

namespace tflite::quantized {
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrappingSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrappingMul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A real multiplier m = multiplier * 2^(shift - 31), multiplier in [2^30, 2^31) (0 for m = 0).
struct cMultiplier
{
    int32_t multiplier = 0;
    int shift = 0;
};

// Rounds half away from zero; multipliers below 2^-31 flush to 0. m must be finite and non-negative.
inline cMultiplier quantizeMultiplier(double m)
{
    cMultiplier q;
    if (m == 0.0)
        return q;
    int shift = 0;
    const double significand = std::frexp(m, &shift);
    auto fixed = static_cast<int64_t>(std::round(significand * static_cast<double>(int64_t{1} << 31)));
    if (fixed == (int64_t{1} << 31)) {
        fixed /= 2;
        ++shift;
    }
    if (shift < -31) {
        shift = 0;
        fixed = 0;
    }
    q.multiplier = static_cast<int32_t>(fixed);
    q.shift = shift;
    return q;
}

// (a * b) / 2^31 rounded to nearest (ties away from zero for positive products, as the reference's nudge does),
// saturating the one overflowing case.
inline int32_t saturatingRoundingDoublingHighMul(int32_t a, int32_t b)
{
    if (a == kInt32Min && b == kInt32Min)
        return kInt32Max;
    const int64_t ab = static_cast<int64_t>(a) * b;
    const int64_t nudge = ab >= 0 ? (int64_t{1} << 30) : 1 - (int64_t{1} << 30);
    return static_cast<int32_t>((ab + nudge) / (int64_t{1} << 31));
}

// x / 2^exponent rounded to nearest, ties away from zero; exponents past 31 leave only the rounding of |x| < 2^31,
// which is 0.
inline int32_t roundingDivideByPOT(int32_t x, int exponent)
{
    if (exponent <= 0)
        return x;
    if (exponent > 31)
        return 0;
    const int32_t mask = static_cast<int32_t>((int64_t{1} << exponent) - 1);
    const int32_t remainder = x & mask;
    const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return (x >> exponent) + (remainder > threshold ? 1 : 0);
}

// x * m for m given by quantizeMultiplier: a left shift first, then the rounding multiply-high and the rounding
// right shift (the reference's two roundings).
inline int32_t multiplyByQuantizedMultiplier(int32_t x, int32_t multiplier, int shift)
{
    const int left = shift > 0 ? shift : 0;
    const int right = shift > 0 ? 0 : -shift;
    return roundingDivideByPOT(saturatingRoundingDoublingHighMul(wrappingMul(x, int32_t{1} << left), multiplier),
                               right);
}

inline int32_t multiplyByQuantizedMultiplier(int32_t x, cMultiplier m)
{
    return multiplyByQuantizedMultiplier(x, m.multiplier, m.shift);
}

// roundingDivideByPOT per 32-bit lane, for lanes whose magnitude stays below 2^31 - 2^(exponent - 1): the half
// added, less one for negative lanes, then the arithmetic shift.
inline __m128i roundingDivideByPOT(__m128i x, int exponent)
{
    const __m128i half = _mm_set1_epi32(static_cast<int32_t>(1u << (exponent - 1)));
    return _mm_sra_epi32(_mm_add_epi32(x, _mm_add_epi32(half, _mm_srai_epi32(x, 31))), _mm_cvtsi32_si128(exponent));
}

// The reference's wide form of a multiplier: rounded to its upper 16 bits, with the one shift that follows (and its
// rounding half). m.shift must lie in [-31, 7].
struct cWideMultiplier
{
    int64_t reduced = 0;
    uint64_t half = 0;
    int shift = 0;
};

inline cWideMultiplier wideMultiplier(cMultiplier m)
{
    const int shift = 15 - m.shift;
    return {m.multiplier < 0x7FFF0000 ? (int64_t{m.multiplier} + (1 << 15)) >> 16 : 0x7FFF, uint64_t{1} << (shift - 1),
            shift};
}

// x * m for a 64-bit x, as the reference's wide form scales it: one rounding shift (ties upward) of the product. The
// result wraps to 32 bits, where a hostile bias takes the sum past the reference's 48 bits.
inline int32_t multiplyByWideMultiplier(int64_t x, const cWideMultiplier& m)
{
    const uint64_t rounded = static_cast<uint64_t>(x) * static_cast<uint64_t>(m.reduced) + m.half;
    return static_cast<int32_t>(static_cast<int64_t>(rounded) >> m.shift);
}

inline int32_t multiplyByQuantizedMultiplierWide(int64_t x, cMultiplier m)
{
    return multiplyByWideMultiplier(x, wideMultiplier(m));
}

// The largest input magnitude (in the input's scaled units) whose fixed-point form with integerBits integer bits
// does not saturate.
inline int calculateInputRadius(int integerBits, int leftShift, int totalSignedBits = 31)
{
    const double rescaled = 1.0 * ((1 << integerBits) - 1) *
                            static_cast<double>(int64_t{1} << (totalSignedBits - integerBits)) /
                            static_cast<double>(int64_t{1} << leftShift);
    return static_cast<int>(std::floor(rescaled));
}

// ---- 16-bit steps of HARD_SWISH.

inline int16_t saturatingRoundingDoublingHighMul16(int16_t a, int16_t b)
{
    if (a == b && a == std::numeric_limits<int16_t>::min())
        return std::numeric_limits<int16_t>::max();
    const int32_t ab = int32_t{a} * b;
    const int32_t nudge = ab >= 0 ? (1 << 14) : (1 - (1 << 14));
    return static_cast<int16_t>((ab + nudge) / (1 << 15));
}

// The doubled high half truncated toward zero, without the rounding nudge.
inline int16_t saturatingDoublingHighMul16(int16_t a, int16_t b)
{
    if (a == b && a == std::numeric_limits<int16_t>::min())
        return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>((int32_t{a} * b) / (1 << 15));
}

inline int16_t saturatingShiftLeft16(int16_t x, int exponent)
{
    const int64_t shifted = int64_t{x} * (int64_t{1} << exponent);
    return static_cast<int16_t>(
        std::clamp<int64_t>(shifted, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

// ---- Fixed-point numbers with IntegerBits integer bits in int32 (Q IntegerBits . 31 - IntegerBits) or, for the
// integer LSTM, in int16 (Q IntegerBits . 15 - IntegerBits). The int16 forms use the int32 constants' high halves
// rounded.

template <class Raw> constexpr int kRawBits = 8 * static_cast<int>(sizeof(Raw)) - 1;

// An int32 constant as the same fraction of Raw's range: for int16 its high half rounded to nearest, ties away from
// zero, as the reference's fixed-point constants narrow (truncating shifts the gates' results by a few quanta).
template <class Raw> constexpr Raw rawConstant(int32_t c)
{
    constexpr int shift = 31 - kRawBits<Raw>;
    if constexpr (shift == 0) {
        return static_cast<Raw>(c);
    } else {
        constexpr int32_t mask = (int32_t{1} << shift) - 1;
        const int32_t threshold = (mask >> 1) + (c < 0 ? 1 : 0);
        return static_cast<Raw>((c >> shift) + ((c & mask) > threshold ? 1 : 0));
    }
}

template <class Raw> Raw wrapRaw(int64_t v)
{
    using U = std::make_unsigned_t<Raw>;
    return static_cast<Raw>(static_cast<U>(static_cast<uint64_t>(v)));
}

template <int IntegerBits, class Raw = int32_t> struct cFixed
{
    static_assert(IntegerBits >= 0 && IntegerBits <= kRawBits<Raw>);
    static constexpr int kFractionalBits = kRawBits<Raw> - IntegerBits;
    Raw raw = 0;

    static constexpr cFixed fromRaw(Raw r) { return cFixed{r}; }
    static constexpr cFixed one()
    {
        return {IntegerBits == 0 ? std::numeric_limits<Raw>::max() : static_cast<Raw>(Raw{1} << kFractionalBits)};
    }
    template <int Exponent> static constexpr cFixed constantPOT()
    {
        static_assert(kFractionalBits + Exponent >= 0 && kFractionalBits + Exponent < kRawBits<Raw>);
        return {static_cast<Raw>(Raw{1} << (kFractionalBits + Exponent))};
    }
};

template <int A, int B, class R> cFixed<A + B, R> operator*(cFixed<A, R> a, cFixed<B, R> b)
{
    if constexpr (sizeof(R) == 2)
        return {saturatingRoundingDoublingHighMul16(a.raw, b.raw)};
    else
        return {saturatingRoundingDoublingHighMul(a.raw, b.raw)};
}
template <int I, class R> cFixed<I, R> operator+(cFixed<I, R> a, cFixed<I, R> b)
{
    return {wrapRaw<R>(int64_t{a.raw} + b.raw)};
}
template <int I, class R> cFixed<I, R> operator-(cFixed<I, R> a, cFixed<I, R> b)
{
    return {wrapRaw<R>(int64_t{a.raw} - b.raw)};
}
template <int I, class R> cFixed<I, R> operator-(cFixed<I, R> a)
{
    return {wrapRaw<R>(-int64_t{a.raw})};
}

// a + b held at the raw type's ends.
template <int I, class R> cFixed<I, R> saturatingAdd(cFixed<I, R> a, cFixed<I, R> b)
{
    return {static_cast<R>(
        std::clamp<int64_t>(int64_t{a.raw} + b.raw, std::numeric_limits<R>::min(), std::numeric_limits<R>::max()))};
}

// x * 2^Exponent: saturating when Exponent > 0, rounding when it is negative.
template <int Exponent, class R = int32_t> R saturatingRoundingMultiplyByPOT(R x)
{
    if constexpr (Exponent > 0) {
        constexpr R threshold = static_cast<R>((R{1} << (kRawBits<R> - Exponent)) - 1);
        if (x > threshold)
            return std::numeric_limits<R>::max();
        if (x < -threshold)
            return std::numeric_limits<R>::min();
        return wrapRaw<R>(int64_t{x} * (int64_t{1} << Exponent));
    } else if constexpr (Exponent < 0) {
        return static_cast<R>(roundingDivideByPOT(x, -Exponent));
    } else {
        return x;
    }
}

template <int Exponent, int I, class R> cFixed<I, R> saturatingRoundingMultiplyByPOT(cFixed<I, R> a)
{
    return {saturatingRoundingMultiplyByPOT<Exponent, R>(a.raw)};
}

// The same value with Dst integer bits.
template <int Dst, int Src, class R> cFixed<Dst, R> rescale(cFixed<Src, R> a)
{
    return {saturatingRoundingMultiplyByPOT<Src - Dst, R>(a.raw)};
}

// (a + b) / 2 rounded to nearest, ties away from zero.
inline int32_t roundingHalfSum(int32_t a, int32_t b)
{
    const int64_t sum = static_cast<int64_t>(a) + b;
    return static_cast<int32_t>((sum + (sum >= 0 ? 1 : -1)) / 2);
}

// exp(a) for a in [-1/4, 0): the Taylor expansion around -1/8 to the fourth power.
template <class R = int32_t> cFixed<0, R> expOnIntervalFromMinusQuarter(cFixed<0, R> a)
{
    using F = cFixed<0, R>;
    const F expMinusEighth = F::fromRaw(rawConstant<R>(1895147668));
    const F oneThird = F::fromRaw(rawConstant<R>(715827883));
    const F x = a + F::template constantPOT<-3>();
    const F x2 = x * x;
    const F x3 = x2 * x;
    const F x4 = x2 * x2;
    const F x4Over4 = saturatingRoundingMultiplyByPOT<-2>(x4);
    const F tail = saturatingRoundingMultiplyByPOT<-1>(((x4Over4 + x3) * oneThird) + x2);
    return expMinusEighth + expMinusEighth * (x + tail);
}

// exp(a) for a <= 0: the remainder modulo 1/4 by the series, the multiples of powers of two by constant factors.
template <int I, class R> cFixed<0, R> expOnNegativeValues(cFixed<I, R> a)
{
    using F = cFixed<I, R>;
    using Q = cFixed<0, R>;
    constexpr int kFractional = F::kFractionalBits;
    const F quarter = F::template constantPOT<-2>();
    const F mask = F::fromRaw(static_cast<R>(quarter.raw - 1));
    const F aModQuarterMinusQuarter = F::fromRaw(static_cast<R>(a.raw & mask.raw)) - quarter;
    Q result = expOnIntervalFromMinusQuarter(rescale<0>(aModQuarterMinusQuarter));
    const R remainder = (aModQuarterMinusQuarter - a).raw;

    // exp(-2^e) for e = -2 .. 4.
    constexpr int32_t kFactors[] = {1672461947, 1302514674, 790015084, 290630308, 39332535, 720401, 242};
    for (int e = -2; e <= 4; ++e) {
        if (I <= e)
            break;
        const int bit = kFractional + e;
        if ((remainder & (int32_t{1} << bit)) != 0)
            result = result * Q::fromRaw(rawConstant<R>(kFactors[e + 2]));
    }
    if constexpr (I > 5) {
        // Below -32 the result is 0.
        if (a.raw < rawConstant<R>(-(int32_t{1} << (36 - I))))
            result = Q::fromRaw(0);
    }
    if (a.raw == 0)
        result = Q::one();
    return result;
}

// Newton-Raphson steps for 1 / (1 + a) with a in (0, 1), as a Q2 number (the caller takes what it needs from it).
template <class R = int32_t> cFixed<2, R> reciprocalOfOnePlus(cFixed<0, R> a)
{
    using F0 = cFixed<0, R>;
    using F2 = cFixed<2, R>;
    const F0 halfDenominator = F0::fromRaw(static_cast<R>(roundingHalfSum(a.raw, F0::one().raw)));
    const F2 c48Over17 = F2::fromRaw(rawConstant<R>(1515870810));
    const F2 cMinus32Over17 = F2::fromRaw(rawConstant<R>(-1010580540));
    F2 x = c48Over17 + halfDenominator * cMinus32Over17;
    for (int i = 0; i < 3; ++i) {
        const F2 halfDenominatorTimesX = halfDenominator * x;
        const F2 oneMinus = F2::one() - halfDenominatorTimesX;
        x = x + rescale<2>(x * oneMinus);
    }
    return x;
}

// 1 / (1 + a) for a in (0, 1).
template <class R = int32_t> cFixed<0, R> oneOverOnePlusX(cFixed<0, R> a)
{
    // x holds 2 / (1 + a) in Q2; read as Q1 it is the half.
    return rescale<0>(cFixed<1, R>::fromRaw(reciprocalOfOnePlus(a).raw));
}

// (1 - a) / (1 + a) for a in (0, 1).
template <class R = int32_t> cFixed<0, R> oneMinusXOverOnePlusX(cFixed<0, R> a)
{
    return rescale<0>(reciprocalOfOnePlus(a) - cFixed<2, R>::one());
}

template <int I, class R> cFixed<0, R> logistic(cFixed<I, R> a)
{
    using Q = cFixed<0, R>;
    if (a.raw == 0)
        return Q::fromRaw(rawConstant<R>(int32_t{1} << 30));
    const bool positive = a.raw > 0;
    const cFixed<I, R> magnitude = positive ? a : -a;
    const Q ofPositive = oneOverOnePlusX(expOnNegativeValues(-magnitude));
    return positive ? ofPositive : Q::one() - ofPositive;
}

template <int I, class R> cFixed<0, R> tanh(cFixed<I, R> a)
{
    using Q = cFixed<0, R>;
    if (a.raw == 0)
        return Q::fromRaw(0);
    const bool negative = a.raw < 0;
    const cFixed<I, R> nonPositive = negative ? a : -a;
    // -tanh(n) for n < 0 is (1 - exp(2n)) / (1 + exp(2n)); 2n is the same raw value with one more integer bit.
    const Q t = oneMinusXOverOnePlusX(expOnNegativeValues(cFixed<I + 1, R>::fromRaw(nonPositive.raw)));
    return negative ? -t : t;
}

// 1 / x for x > 0 in Q(integerDigits): a Q0 significand and the count of bits above 1.0 to shift it down by.
inline int32_t reciprocal(int32_t x, int integerDigits, int& bitsOverUnit)
{
    const int headroomPlusOne = std::countl_zero(static_cast<uint32_t>(x));
    bitsOverUnit = integerDigits - headroomPlusOne;
    const auto shiftedMinusOne =
        static_cast<int32_t>((static_cast<uint32_t>(x) << (headroomPlusOne & 31)) - (uint32_t{1} << 31));
    return oneOverOnePlusX(cFixed<0>::fromRaw(shiftedMinusOne)).raw;
}

// A signed real multiplier (a negative one for a negative slope) as the reference forms it: the significand keeps
// its sign, and a negative one that rounds to -2^31 stays there instead of moving to the next exponent.
inline cMultiplier quantizeSignedMultiplier(double m)
{
    if (m >= 0.0)
        return quantizeMultiplier(m);
    cMultiplier q;
    int shift = 0;
    const double significand = std::frexp(m, &shift);
    const auto fixed = static_cast<int64_t>(std::round(significand * static_cast<double>(int64_t{1} << 31)));
    if (shift < -31)
        return q;
    q.multiplier = static_cast<int32_t>(fixed);
    q.shift = shift;
    return q;
}

// x * 2^exponent for exponent >= 0, saturating.
inline int32_t saturatingShiftLeft(int32_t x, int exponent)
{
    if (exponent <= 0)
        return x;
    const int64_t threshold = (int64_t{1} << (31 - exponent)) - 1;
    if (x > threshold)
        return kInt32Max;
    if (x < -threshold)
        return kInt32Min;
    return wrappingMul(x, int32_t{1} << exponent);
}

inline int32_t saturatingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, kInt32Min, kInt32Max));
}

inline int32_t saturatingSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} - b, kInt32Min, kInt32Max));
}

// 1 / sqrt(x) for an integer x >= 0 as a multiplier and a shift for multiplyByQuantizedMultiplier: x is brought
// into [2^27, 2^29) by pairs of bits, then five Newton-Raphson steps in Q3 from a guess of 1. 0 and 1 both give
// the largest multiplier (0 has no inverse; a row of zeros stays zero).
inline cMultiplier inverseSqrt(int32_t x)
{
    if (x <= 1)
        return {kInt32Max, 0};
    int shift = 11;
    while (x >= (int32_t{1} << 29)) {
        x /= 4;
        ++shift;
    }
    const int pairs = (std::countl_zero(static_cast<uint32_t>(x)) - 1) / 2 - 1;
    shift -= pairs;
    x <<= 2 * pairs;
    using F3 = cFixed<3>;
    const F3 input = F3::fromRaw(x >> 1);
    const F3 halfInput = saturatingRoundingMultiplyByPOT<-1>(input);
    const F3 halfThree = F3::fromRaw((int32_t{1} << 28) + (int32_t{1} << 27));
    F3 r = F3::one();
    for (int i = 0; i < 5; ++i) {
        const F3 r3 = rescale<3>(r * r * r);
        r = rescale<3>(halfThree * r - halfInput * r3);
    }
    int32_t multiplier = (r * cFixed<0>::fromRaw(1518500250)).raw; // times sqrt(2) / 2
    if (shift < 0) {
        multiplier = wrappingMul(multiplier, int32_t{1} << -shift);
        shift = 0;
    }
    return {multiplier, -shift};
}

// log(x) for x >= 1 given with InputBits integer bits, with OutputBits integer bits: the power of two from the
// leading zeros (against sqrt(2)-scaled candidates), the rest by a rational approximation around 2^(-1/4).
template <int OutputBits, int InputBits> cFixed<OutputBits> logOfAtLeastOne(cFixed<InputBits> input)
{
    constexpr int kAccumBits = OutputBits + 1;
    using F0 = cFixed<0>;
    using FA = cFixed<kAccumBits>;
    const F0 log2 = F0::fromRaw(1488522236);
    const F0 sqrtSqrtHalf = F0::fromRaw(1805811301);
    const F0 sqrtHalf = F0::fromRaw(1518500250);
    const F0 oneQuarter = F0::fromRaw(536870912);
    const F0 alphaN = F0::fromRaw(117049297);
    const F0 alphaD = F0::fromRaw(127690142);
    const F0 alphaI = F0::fromRaw(1057819769);
    const F0 alphaF = F0::fromRaw(638450708);
    const FA shiftedQuarter = rescale<kAccumBits>(oneQuarter);

    const F0 za = F0::fromRaw(input.raw);
    const int zaHeadroomPlusOne = std::countl_zero(static_cast<uint32_t>(za.raw));
    const F0 raTmp = F0::fromRaw(saturatingShiftLeft(za.raw, zaHeadroomPlusOne - 1));
    const int32_t raRaw = saturatingShiftLeft((raTmp * sqrtHalf).raw, 1);
    const FA zaPow2Adj = FA::fromRaw(
        saturatingAdd(saturatingShiftLeft(InputBits - zaHeadroomPlusOne, 31 - kAccumBits), shiftedQuarter.raw));

    const F0 zb = za * sqrtHalf;
    const int zbHeadroom = std::countl_zero(static_cast<uint32_t>(zb.raw)) - 1;
    const int32_t rbRaw = saturatingShiftLeft(za.raw, zbHeadroom);
    const FA zbPow2Adj =
        FA::fromRaw(saturatingSub(saturatingShiftLeft(InputBits - zbHeadroom, 31 - kAccumBits), shiftedQuarter.raw));

    const F0 r = F0::fromRaw(std::min(raRaw, rbRaw));
    const FA zPow2Adj = FA::fromRaw(std::max(zaPow2Adj.raw, zbPow2Adj.raw));

    const F0 p = F0::fromRaw(roundingHalfSum(r.raw, sqrtSqrtHalf.raw));
    F0 qq = r - sqrtSqrtHalf;
    qq = qq + qq;
    const F0 square = qq * qq;
    const F0 numerator = qq * r + qq * square * alphaN;
    const F0 denominatorMinusOne = p * (alphaI + qq + alphaD * square) + alphaF * qq;
    const F0 reciprocalDenominator = oneOverOnePlusX(denominatorMinusOne);
    const FA numeratorScaled = rescale<kAccumBits>(numerator);
    return rescale<OutputBits>(zPow2Adj * log2 + numeratorScaled * reciprocalDenominator);
}

// A Q31 multiplier rounded to its Q15 half, held below 2^15.
inline int16_t multiplierToInt16(int32_t m)
{
    constexpr int32_t kRounding = 1 << 15;
    if (m >= kInt32Max - kRounding)
        return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>((m + kRounding) >> 16);
}
} // namespace tflite::quantized
