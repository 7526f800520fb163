/*
 * Blends runs of 32-bit pixels into a surface and walks clipped rectangles row by row over those
 * blenders. A mode object copies color and fade from the surface, then turns a destination pixel
 * and a source pixel, solid colour or coverage byte into a result; the run templates loop it over
 * n pixels and macros stamp out the public functions. Vector paths must match the scalar
 * arithmetic exactly, because one run may be split between them. Runs whose source and destination
 * overlap go pixel by pixel forwards. selectBlitBlender writes color and fade into the destination
 * surface, so the blender it returns must run before either is changed again.
 */
#include "raster/SpanBlend.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
// Means only that the compiler accepts the target attribute and CPU builtins used below; whether
// the processor has AVX2 is asked at run time by hasAvx2.
#define SGFX32_AVX2 1
#endif

namespace {

// Channels b, g, r of a pixel spread to 16-bit lanes, so that one 64-bit product carries all three.
constexpr uint64_t kLanes = 0x000000FF00FF00FFull;
// The lowest bit of each lane: the rounding +1 in mix, and in addSat the mask that picks out each
// lane's overflow bit.
constexpr uint64_t kLaneOnes = 0x0000000100010001ull;

// Drops alpha and leaves eight spare bits above each channel, so a product with a weight up to 255
// cannot spill into the next lane.
inline uint64_t spread(uint32_t p)
{
    return (p & 0xFFu) | (uint64_t(p & 0xFF00u) << 8) | (uint64_t(p & 0xFF0000u) << 16);
}

// Keeps only the low byte of each lane, which discards carry bits such as the ninth bit of a sum
// in addSat.
inline uint32_t pack(uint64_t lanes)
{
    return uint32_t((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) | ((lanes >> 16) & 0xFF0000));
}

inline uint32_t spanChannel(uint32_t p, int shift)
{
    return (p >> shift) & 0xFF;
}

inline uint32_t alphaOf(uint32_t p)
{
    return p >> 24;
}

// Mix towards t with weight w: per channel x = D*255 + (T - D)*w = D*(255 - w) + T*w <= 65025, which fits a
// lane, and (x + (x >> 8) + 1) >> 8 is x / 255. Alpha byte 0.
inline uint32_t mix(uint32_t d, uint32_t t, uint32_t w)
{
    // w must be 0..255, as 255 - w is unsigned and would wrap. For D = 100, T = 200, w = 128 a
    // lane holds 100*127 + 200*128 = 38300.
    const uint64_t x = spread(d) * (255 - w) + spread(t) * w;
    // The kLanes mask removes the neighbouring lane's low byte, which the 64-bit shift drags in.
    // Continuing the example: 38300 + 149 + 1 = 38450, and 38450 >> 8 = 150.
    return pack((x + ((x >> 8) & kLanes) + kLaneOnes) >> 8);
}

// Saturating add of the addends' b, g, r bytes. Alpha byte 0.
inline uint32_t addSat(uint32_t d, uint32_t addends)
{
    uint64_t x = spread(d) + spread(addends);
    // A sum above 255 has bit 8 set; multiplying that bit by 0xFF fills the low byte. 200 + 100 =
    // 0x12C becomes 0x1FF, which pack cuts to 255.
    x |= ((x >> 8) & kLaneOnes) * 0xFF;
    return pack(x);
}

// (D.c * M.c) >> 8 per channel, the alpha byte given.
inline uint32_t multiply(uint32_t d, uint32_t factors, uint32_t alpha)
{
    // Dividing by 256 rather than 255 means a factor of 255 is not neutral: 200*255 >> 8 is 199,
    // and a channel of 1 becomes 0.
    return ((spanChannel(d, 0) * spanChannel(factors, 0)) >> 8) |
           (((spanChannel(d, 8) * spanChannel(factors, 8)) >> 8) << 8) |
           (((spanChannel(d, 16) * spanChannel(factors, 16)) >> 8) << 16) | (alpha << 24);
}

// Inverted multiply, 255 minus (1 - c*e)*(255 - d) in fixed point, where e is the strength applied
// to colour c. With c*e = 0 each channel of d comes back unchanged.
inline uint32_t screen(uint32_t d, uint32_t c, uint32_t e, uint32_t alpha)
{
    // The three channels round differently, so they cannot share one formula without changing
    // output. For c = 255, e = 255, d = 0, blue gives 766*255 >> 16 = 2 and so 253, green 2*255 >>
    // 8 = 1 and so 254, red 1*255 >> 8 = 0 and so 255.
    const uint32_t b = ((65791 - spanChannel(c, 0) * e) * (255 - spanChannel(d, 0))) >> 16;
    const uint32_t g = (((16842496 - spanChannel(c, 8) * e * 256) >> 16) * (255 - spanChannel(d, 8))) >> 8;
    const uint32_t r = (((16777216 - spanChannel(c, 16) * e * 256) >> 16) * (255 - spanChannel(d, 16))) >> 8;
    return (255 - (b & 0xFF)) | ((255 - (g & 0xFF)) << 8) | ((255 - (r & 0xFF)) << 16) | (alpha << 24);
}

// add_fade and the coverage add scale their addends with the blue channel rounded up, the others truncated.
inline uint32_t scaledAddends(uint32_t c, uint32_t f)
{
    // At f = 255 and c = 255 blue gives 65280 >> 8 = 255 while green and red give 254. Blue still
    // fits its byte, and f = 0 yields zero in all three.
    return ((f * spanChannel(c, 0) + 255) >> 8) | (((f * spanChannel(c, 8)) >> 8) << 8) |
           (((f * spanChannel(c, 16)) >> 8) << 16);
}

// 255 - ((f * (255 - C.c)) >> 8) per channel.
inline uint32_t fadedFactors(uint32_t c, uint32_t f)
{
    // Moves the factor towards 255 as f falls: f = 0 gives 255 for any colour, while f = 255 with
    // c = 0 gives 255 - 254 = 1.
    return (255 - ((f * (255 - spanChannel(c, 0))) >> 8)) | ((255 - ((f * (255 - spanChannel(c, 8))) >> 8)) << 8) |
           ((255 - ((f * (255 - spanChannel(c, 16))) >> 8)) << 16);
}

// A tint channel of 128 is neutral because of the shift by 7; larger values brighten up to the
// cap. 100 with tint 192 gives 19200 >> 7 = 150, and 255 with tint 255 gives 508, capped to 255.
inline uint32_t tinted(uint32_t s, uint32_t k)
{
    return std::min(255u, (spanChannel(s, 0) * spanChannel(k, 0)) >> 7) |
           (std::min(255u, (spanChannel(s, 8) * spanChannel(k, 8)) >> 7) << 8) |
           (std::min(255u, (spanChannel(s, 16) * spanChannel(k, 16)) >> 7) << 16);
}

#ifdef __SSE2__
// The mix kernel on two pixels spread to 16-bit lanes: D*(255 - w) + T*w stays below 65536, so 16-bit products
// and sums are exact and the result equals the scalar kernel's bit for bit.
inline __m128i mix16(__m128i d, __m128i t, __m128i w)
{
    // Each lane of w must hold 0..255, the same precondition as the scalar weight.
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), w)), _mm_mullo_epi16(t, w));
    // The shift works inside each 16-bit lane, so the mask that the scalar kernel needs is not
    // needed here. The largest sum, 65025 + 254 + 1 = 65280, still fits.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), _mm_set1_epi16(1)), 8);
}

// Copies lane 3, the alpha of a widened pixel, over all four lanes in both halves of the register,
// giving each of the two pixels its own weight.
inline __m128i alpha16(__m128i v)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}

// Fills only the lower four lanes; the upper four are zero, so callers that need the colour for
// two pixels duplicate it with unpacklo_epi64.
inline __m128i spread16(uint32_t p)
{
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), _mm_setzero_si128());
}

// Modes on the mix kernel also run four pixels at a time in vector registers; they have alpha byte 0.
struct cVectorMode
{
    static constexpr bool kVector = true;
};
#endif

#ifdef __SSE2__
// The comma is part of the macro, so without SSE2 the second base class disappears from the
// declaration together with its separator.
#define SGFX32_VECTOR_BASE , cVectorMode
#else
#define SGFX32_VECTOR_BASE
#endif

// Each mode reads the surface once per run and is then a function of the destination and source pixel.
struct cMode
{
    // Copies the values, so pixel writes during the run cannot alter the colour or fade being
    // applied. The derived modes' vector members are initialised from k and f, which works because
    // the base is constructed first.
    explicit cMode(const _SGFX32_SURFACE* s) : k(s->color), f(s->fade) {}
    uint32_t k;
    uint32_t f;
};

struct cSolidCopy : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t) const { return k; }
};
struct cSolidAlpha : cMode
{
    using cMode::cMode;
    // The result comes from mix, so the destination's alpha byte becomes 0 whatever it was.
    uint32_t operator()(uint32_t d) const { return mix(d, k, alphaOf(k)); }
};
struct cSolidAdd : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d) const { return addSat(d, k); }
};
struct cSolidMul : cMode
{
    using cMode::cMode;
    // Multiply and screen modes replace the destination alpha with that of the colour or source
    // pixel; they do not blend it.
    uint32_t operator()(uint32_t d) const { return multiply(d, k, alphaOf(k)); }
};
struct cSolidScreen : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d) const { return screen(d, k, alphaOf(k), alphaOf(k)); }
};

struct cCopyFade : cMode SGFX32_VECTOR_BASE
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return mix(d, s, f); }
#ifdef __SSE2__
    // Built once per run. f has to be 0..255 here, as it is when selectBlitBlender writes it.
    __m128i f16 = _mm_set1_epi16(short(f));
    __m128i operator()(__m128i d, __m128i s) const
    {
        return mix16(d, s, f16);
    }
#endif
};
struct cAdd : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return addSat(d, s); }
};
struct cAddFade : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return addSat(d, scaledAddends(s, f)); }
};
struct cMul : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return multiply(d, s, alphaOf(s)); }
};
struct cMulFade : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return multiply(d, fadedFactors(s, f), alphaOf(s)); }
};
struct cScreen : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return screen(d, s, alphaOf(s), alphaOf(s)); }
};
struct cScreenFade : cMode
{
    using cMode::cMode;
    // The fade weakens only the strength of the screen; the alpha byte written is still the
    // source's unfaded one.
    uint32_t operator()(uint32_t d, uint32_t s) const { return screen(d, s, (f * alphaOf(s)) >> 8, alphaOf(s)); }
};
struct cAlpha : cMode SGFX32_VECTOR_BASE
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return mix(d, s, alphaOf(s)); }
#ifdef __SSE2__
    __m128i operator()(__m128i d, __m128i s) const
    {
        return mix16(d, s, alpha16(s));
    }
#endif
};
struct cAlphaFade : cMode SGFX32_VECTOR_BASE
{
    using cMode::cMode;
    // The product is divided by 256, so the weight tops out at 254: even f = 255 with an opaque
    // source leaves a trace of the destination.
    uint32_t operator()(uint32_t d, uint32_t s) const { return mix(d, s, (f * alphaOf(s)) >> 8); }
#ifdef __SSE2__
    __m128i f16 = _mm_set1_epi16(short(f));
    __m128i operator()(__m128i d, __m128i s) const
    {
        // The product is at most 65025, which the low 16 bits hold exactly, and the logical shift
        // treats it as unsigned, so the weight equals the scalar one.
        return mix16(d, s, _mm_srli_epi16(_mm_mullo_epi16(f16, alpha16(s)), 8));
    }
#endif
};
// Paints the constant colour through the source's alpha; the source's own b, g, r are ignored.
// Opacity comes from the colour's alpha byte, and fade is not read.
struct cColorFade : cMode SGFX32_VECTOR_BASE
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return mix(d, k, (alphaOf(s) * alphaOf(k)) >> 8); }
#ifdef __SSE2__
    __m128i k16 = _mm_unpacklo_epi64(spread16(k), spread16(k));
    __m128i ka16 = _mm_set1_epi16(short(alphaOf(k)));
    __m128i operator()(__m128i d, __m128i s) const
    {
        return mix16(d, k16, _mm_srli_epi16(_mm_mullo_epi16(alpha16(s), ka16), 8));
    }
#endif
};
struct cTint2Fade : cMode SGFX32_VECTOR_BASE
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t s) const { return mix(d, tinted(s, k), (f * alphaOf(s)) >> 8); }
#ifdef __SSE2__
    __m128i f16 = _mm_set1_epi16(short(f));
    __m128i k16 = _mm_unpacklo_epi64(spread16(k), spread16(k));
    __m128i operator()(__m128i d, __m128i s) const
    {
        // The signed minimum is correct because the shifted product is at most 508. The alpha lane
        // is computed as well, but vectorStep clears it afterwards.
        const __m128i t = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(s, k16), 7), _mm_set1_epi16(255));
        return mix16(d, t, _mm_srli_epi16(_mm_mullo_epi16(f16, alpha16(s)), 8));
    }
#endif
};

// In the coverage modes v takes the place of the fade. A coverage of 0 leaves the colour unchanged
// here but still clears the alpha byte.
struct cCoverAdd : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t v) const { return addSat(d, scaledAddends(k, v)); }
};
struct cCoverMul : cMode
{
    using cMode::cMode;
    // Coverage 0 makes every factor 255, which through multiply still lowers a non-zero channel by
    // one and replaces the alpha with the colour's.
    uint32_t operator()(uint32_t d, uint32_t v) const { return multiply(d, fadedFactors(k, v), alphaOf(k)); }
};
struct cCoverScreen : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t v) const { return screen(d, k, (v * alphaOf(k)) >> 8, alphaOf(k)); }
};
struct cCoverAlpha : cMode
{
    using cMode::cMode;
    uint32_t operator()(uint32_t d, uint32_t v) const
    {
        // Signed on purpose, since the channel difference below can be negative. With dc = 200, a
        // colour channel of 100 and w = 128, -12800 >> 8 = -50 gives 150.
        const int w = int((v * alphaOf(k)) >> 8);
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const int dc = int(spanChannel(d, shift));
            // Arithmetic shift: the floor of a negative difference.
            out |= uint32_t((dc + (((int(spanChannel(k, shift)) - dc) * w) >> 8)) & 0xFF) << shift;
        }
        // The one mode that combines both alphas: the remaining transparencies are multiplied.
        // With w = 128 over alpha 0, 127*255 >> 8 = 126 gives 129; an alpha of 255 stays 255.
        return out | uint32_t(255 - (((255 - w) * (255 - int(alphaOf(d)))) >> 8)) << 24;
    }
};

// Half-open byte ranges, so runs that merely touch do not overlap. Comparing integers avoids
// ordering pointers into unrelated arrays, which C++ leaves unspecified.
bool overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes)
{
    const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + bBytes && b0 < a0 + aBytes;
}

// Whether the source pixels a scaled run reads (from its first to its last index) overlap the destination run.
bool scaledOverlaps(const uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx)
{
    const int64_t first = int64_t(x0) >> 16;
    // Needs n of at least 1. With x0 = 0, dx = 0x8000 and n = 5 the last index is 0x20000 >> 16 =
    // 2, so three source pixels are covered.
    const int64_t last = (int64_t(x0) + int64_t(n - 1) * dx) >> 16;
    // A negative dx walks the row backwards, making the first index the highest; taking the
    // minimum handles both directions.
    const int64_t lo = std::min(first, last);
    // Integer arithmetic allows a negative lo: the conversion wraps and the addition wraps back to
    // the address before row.
    const uintptr_t start = reinterpret_cast<uintptr_t>(row) + uintptr_t(lo * 4);
    return overlaps(dst, size_t(n) * 4, reinterpret_cast<const void*>(start),
                    size_t((std::max(first, last) - lo + 1) * 4));
}

// Detects whether a mode has a kVector member; the specialisation drops out by substitution
// failure for modes without one, leaving false.
template <class Mode, class = void> struct cIsVector : std::false_type
{};
#ifdef __SSE2__
template <class Mode> struct cIsVector<Mode, std::void_t<decltype(Mode::kVector)>> : std::true_type
{};

// Four destination pixels and four source pixels s through a vector mode; alpha bytes of the result are 0.
template <class Mode> inline void vectorStep(const Mode& mode, uint32_t* dst, __m128i s)
{
    const __m128i zero = _mm_setzero_si128();
    // Unaligned loads and stores, because a run may start at any pixel of a row.
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i lo = mode(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i hi = mode(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    // The lanes are already 0..255, so the saturating pack changes nothing. The mask gives the
    // alpha byte 0 that the scalar mix also produces.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF)));
}
#endif

#ifdef SGFX32_AVX2
// The alpha mode on eight pixels at a time, where the processor has AVX2: the lane arithmetic of mix16, so the
// result equals the scalar kernel's bit for bit. Returns how many pixels it did, a multiple of 8.
__attribute__((target("avx2"))) inline __m256i mix256(__m256i d, __m256i s)
{
    // As in alpha16, lane 3 of each pixel is its alpha; the shuffles act on both 128-bit halves
    // alike.
    const __m256i w = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m256i x =
        _mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), w)), _mm256_mullo_epi16(s, w));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), _mm256_set1_epi16(1)), 8);
}

// Contains AVX2 instructions regardless of the build's baseline, so it may be called only after
// hasAvx2 has returned true. Up to seven pixels are left for the caller.
__attribute__((target("avx2"))) int alphaRunAvx2(uint32_t* dst, const uint32_t* src, int n)
{
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // Unpacking and packing both work within each 128-bit half, so the pixels keep their order.
        const __m256i lo = mix256(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(s, zero));
        const __m256i hi = mix256(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(s, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0x00FFFFFF)));
    }
    return i;
}

bool hasAvx2()
{
    // The processor is queried on the first call only; later calls read the stored answer, and C++
    // makes the initialisation thread-safe.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

template <class Mode> void solidRun(const _SGFX32_SURFACE* s, uint32_t* dst, int n)
{
    const Mode mode(s);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        dst[i] = mode(dst[i]);
        dst[i + 1] = mode(dst[i + 1]);
        dst[i + 2] = mode(dst[i + 2]);
        dst[i + 3] = mode(dst[i + 3]);
    }
    for (; i < n; ++i)
        dst[i] = mode(dst[i]);
}

// Four pixels per step read before any is written, so only runs that do not overlap take that path; the others
// go one by one forwards, which gives the same result when they do not overlap.
template <class Mode, class Src> void pairRun(const _SGFX32_SURFACE* s, uint32_t* dst, const Src* src, int n)
{
    const Mode mode(s);
    int i = 0;
    // The source length uses the element size, since coverage is one byte per pixel. A source
    // equal to the destination also counts as overlapping.
    if (!overlaps(dst, size_t(n) * sizeof(uint32_t), src, size_t(n) * sizeof(Src))) {
#ifdef SGFX32_AVX2
        if constexpr (std::is_same_v<Mode, cAlpha> && std::is_same_v<Src, uint32_t>) {
            // Sets i to where the next loops continue. With n = 13, AVX2 does 8 pixels, the SSE2
            // step 4 and the final loop 1.
            if (hasAvx2())
                i = alphaRunAvx2(dst, src, n);
        }
#endif
#ifdef __SSE2__
        // Coverage runs are excluded because the step loads four 32-bit source pixels.
        if constexpr (cIsVector<Mode>::value && std::is_same_v<Src, uint32_t>) {
            for (; i + 4 <= n; i += 4)
                vectorStep(mode, dst + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        }
#endif
        // Carries the modes without a vector path; after the SSE2 loop fewer than four pixels
        // remain and it does nothing.
        for (; i + 4 <= n; i += 4) {
            const uint32_t s0 = src[i], s1 = src[i + 1], s2 = src[i + 2], s3 = src[i + 3];
            const uint32_t d0 = dst[i], d1 = dst[i + 1], d2 = dst[i + 2], d3 = dst[i + 3];
            dst[i] = mode(d0, s0);
            dst[i + 1] = mode(d1, s1);
            dst[i + 2] = mode(d2, s2);
            dst[i + 3] = mode(d3, s3);
        }
    }
    // Takes the tail, and the whole run when it overlaps. If src is dst - 1, each blended result
    // then becomes the next pixel's source.
    for (; i < n; ++i)
        dst[i] = mode(dst[i], src[i]);
}

template <class Mode>
void scaledRun(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx)
{
    const Mode mode(s);
    // 64-bit positions: x0 + i*dx must not wrap for long runs.
    auto at = [&](int i) { return row[(int64_t(x0) + int64_t(i) * dx) >> 16]; };
    int i = 0;
    if (!scaledOverlaps(dst, row, n, x0, dx)) {
#ifdef __SSE2__
        // The source pixels are fetched one at a time, as their positions are not adjacent in
        // general; only the blending is vectorised.
        if constexpr (cIsVector<Mode>::value) {
            for (; i + 4 <= n; i += 4)
                vectorStep(mode, dst + i, _mm_setr_epi32(int(at(i)), int(at(i + 1)), int(at(i + 2)), int(at(i + 3))));
        }
#endif
        for (; i + 4 <= n; i += 4) {
            const uint32_t s0 = at(i), s1 = at(i + 1), s2 = at(i + 2), s3 = at(i + 3);
            const uint32_t d0 = dst[i], d1 = dst[i + 1], d2 = dst[i + 2], d3 = dst[i + 3];
            dst[i] = mode(d0, s0);
            dst[i + 1] = mode(d1, s1);
            dst[i + 2] = mode(d2, s2);
            dst[i + 3] = mode(d3, s3);
        }
    }
    for (; i < n; ++i)
        dst[i] = mode(dst[i], at(i));
}

} // namespace

void sgfx32_hline_copy(const _SGFX32_SURFACE* s, uint32_t* dst, int n)
{
    if (n > 0)
        std::fill(dst, dst + n, s->color);
}

// The mode is a template argument, so its arithmetic can be inlined and the call through a
// function pointer happens once per run, not per pixel.
#define SGFX32_SOLID(name, Mode)                                                                                       \
    void sgfx32_hline_##name(const _SGFX32_SURFACE* s, uint32_t* dst, int n)                                           \
    {                                                                                                                  \
        if (n > 0)                                                                                                     \
            solidRun<Mode>(s, dst, n);                                                                                 \
    }
SGFX32_SOLID(alpha, cSolidAlpha)
SGFX32_SOLID(add, cSolidAdd)
SGFX32_SOLID(mul, cSolidMul)
SGFX32_SOLID(screen, cSolidScreen)
#undef SGFX32_SOLID

void sgfx32_hline2_copy(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n)
{
    // A negative n would turn into a huge size_t in the overlap test below.
    if (n <= 0)
        return;
    int i = 0;
    // memcpy requires disjoint ranges. Overlapping runs copy forwards one by one, so with src at
    // dst - 1 the first source pixel is repeated along the run.
    if (!overlaps(dst, size_t(n) * 4, src, size_t(n) * 4)) {
        for (; i + 8 <= n; i += 8)
            std::memcpy(dst + i, src + i, 8 * sizeof(uint32_t));
    }
    for (; i < n; ++i)
        dst[i] = src[i];
}

void sgfx32_hline3_copy(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0, int32_t dx)
{
    if (n <= 0)
        return;
    int i = 0;
    // Kept in 64 bits and carried from the block loop into the tail, so it equals x0 + i*dx there.
    // With x0 = 0x8000 and dx = 0x18000 the indices run 0, 2, 3, 5.
    int64_t x = x0;
    if (!scaledOverlaps(dst, row, n, x0, dx)) {
        for (; i + 8 <= n; i += 8) {
            uint32_t block[8];
            for (int j = 0; j < 8; ++j, x += dx)
                block[j] = row[x >> 16];
            std::memcpy(dst + i, block, sizeof(block));
        }
    }
    for (; i < n; ++i, x += dx)
        dst[i] = row[x >> 16];
}

// Builds the unscaled and scaled member from the same mode, which keeps the two identical in
// arithmetic. The n > 0 test protects the overlap checks, which convert n to size_t.
#define SGFX32_PAIR(name, Mode)                                                                                        \
    void sgfx32_hline2_##name(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* src, int n)                     \
    {                                                                                                                  \
        if (n > 0)                                                                                                     \
            pairRun<Mode>(s, dst, src, n);                                                                             \
    }                                                                                                                  \
    void sgfx32_hline3_##name(const _SGFX32_SURFACE* s, uint32_t* dst, const uint32_t* row, int n, int32_t x0,         \
                              int32_t dx)                                                                              \
    {                                                                                                                  \
        if (n > 0)                                                                                                     \
            scaledRun<Mode>(s, dst, row, n, x0, dx);                                                                   \
    }
SGFX32_PAIR(copy_fade, cCopyFade)
SGFX32_PAIR(add, cAdd)
SGFX32_PAIR(add_fade, cAddFade)
SGFX32_PAIR(mul, cMul)
SGFX32_PAIR(mul_fade, cMulFade)
SGFX32_PAIR(screen, cScreen)
SGFX32_PAIR(screen_fade, cScreenFade)
SGFX32_PAIR(alpha, cAlpha)
SGFX32_PAIR(alpha_fade, cAlphaFade)
SGFX32_PAIR(color_fade, cColorFade)
SGFX32_PAIR(tint2_fade, cTint2Fade)
#undef SGFX32_PAIR

#define SGFX32_COVER(name, Mode)                                                                                       \
    void sgfx32_hlineg_##name(const _SGFX32_SURFACE* s, uint32_t* dst, const uint8_t* coverage, int n)                 \
    {                                                                                                                  \
        if (n > 0)                                                                                                     \
            pairRun<Mode>(s, dst, coverage, n);                                                                        \
    }
SGFX32_COVER(add, cCoverAdd)
SGFX32_COVER(mul, cCoverMul)
SGFX32_COVER(screen, cCoverScreen)
SGFX32_COVER(alpha, cCoverAlpha)
#undef SGFX32_COVER

const SGFX32_HLINE2 sgfx32_hline2_table[SGFX32_BLENDER_MODES] = {
    sgfx32_hline2_copy,  sgfx32_hline2_copy_fade,  sgfx32_hline2_add,        sgfx32_hline2_add_fade,
    sgfx32_hline2_mul,   sgfx32_hline2_mul_fade,   sgfx32_hline2_screen,     sgfx32_hline2_screen_fade,
    sgfx32_hline2_alpha, sgfx32_hline2_alpha_fade, sgfx32_hline2_color_fade, sgfx32_hline2_tint2_fade,
};
// Must keep the order of sgfx32_hline2_table, since sgfx32_scaled_blender uses an index found
// there to read this table.
const SGFX32_HLINE3 sgfx32_hline3_table[SGFX32_BLENDER_MODES] = {
    sgfx32_hline3_copy,  sgfx32_hline3_copy_fade,  sgfx32_hline3_add,        sgfx32_hline3_add_fade,
    sgfx32_hline3_mul,   sgfx32_hline3_mul_fade,   sgfx32_hline3_screen,     sgfx32_hline3_screen_fade,
    sgfx32_hline3_alpha, sgfx32_hline3_alpha_fade, sgfx32_hline3_color_fade, sgfx32_hline3_tint2_fade,
};

int sgfx32_blender_index(SGFX32_HLINE2 blender)
{
    // Blenders are identified by function address alone, so a blender outside the table gives -1
    // even if it draws the same.
    for (int i = 0; i < SGFX32_BLENDER_MODES; ++i)
        if (sgfx32_hline2_table[i] == blender)
            return i;
    return -1;
}

int sgfx32_blender_index(SGFX32_HLINE3 blender)
{
    for (int i = 0; i < SGFX32_BLENDER_MODES; ++i)
        if (sgfx32_hline3_table[i] == blender)
            return i + SGFX32_BLENDER_MODES;
    return -1;
}

// Overload resolution picks the source-run lookup, whose result is 0..11 without the offset of 12,
// so it indexes the scaled table directly.
SGFX32_HLINE3 sgfx32_scaled_blender(SGFX32_HLINE2 blender)
{
    const int i = sgfx32_blender_index(blender);
    return i < 0 ? nullptr : sgfx32_hline3_table[i];
}

void sgfx32_blitrect_trace_safesrc(_SGFX32_SURFACE* dst, int x, int y, const _SGFX32_SURFACE* src, int sx, int sy,
                                   int w, int h, SGFX32_HLINE2 blender)
{
    if (w < 1 || h < 1)
        return;
    // A negative sx or sy becomes 0 without moving x or y or shrinking w or h. A start past the
    // edge is clamped to it, which leaves a usable size of 0 and draws nothing.
    sx = std::clamp(sx, 0, src->w);
    sy = std::clamp(sy, 0, src->h);
    // With a source 100 wide, sx = 90 and w = 20, only 10 columns are usable.
    const int usableW = sx + w < src->w ? w : src->w - sx;
    const int usableH = sy + h < src->h ? h : src->h - sy;
    const int x1 = std::max(x, dst->clip_x1);
    const int x2 = std::min(x + usableW, dst->clip_x2);
    const int y1 = std::max(y, dst->clip_y1);
    const int y2 = std::min(y + usableH, dst->clip_y2);
    if (x1 >= x2 || y1 >= y2)
        return;
    // Skips as many source pixels as the clip cut from the left and top: x = -3 against a clip
    // edge of 0 moves sx on by 3.
    sx += x1 - x;
    sy += y1 - y;
    uint32_t* d = dst->bits + size_t(y1) * dst->w + x1;
    const uint32_t* s = src->bits + size_t(sy) * src->w + sx;
    // The destination is passed as the blender's surface, so color and fade come from it and not
    // from src. Rows are a surface width apart and run from top to bottom.
    for (int row = y1; row < y2; ++row, d += dst->w, s += src->w)
        blender(dst, d, s, x2 - x1);
}

void sgfx32_rect_trace(_SGFX32_SURFACE* s, int x, int y, int w, int h, int lineWidth, SGFX32_HLINE blender)
{
    // Edges are half-open. Clamping both edges to the clip collapses a band lying wholly outside
    // to zero size, which is then skipped.
    auto band = [&](int left, int top, int right, int bottom) {
        left = std::clamp(left, s->clip_x1, s->clip_x2);
        right = std::clamp(right, s->clip_x1, s->clip_x2);
        top = std::clamp(top, s->clip_y1, s->clip_y2);
        bottom = std::clamp(bottom, s->clip_y1, s->clip_y2);
        if (left >= right || top >= bottom)
            return;
        for (int row = top; row < bottom; ++row)
            blender(s, s->bits + size_t(row) * s->w + left, right - left);
    };
    const int l = lineWidth;
    // The side lines would overlap here, so the whole rectangle is filled once: w = 5 with a line
    // width of 3 is below 6.
    if (w < 2 * l || h < 2 * l) {
        band(x, y, x + w, y + h);
        return;
    }
    // The sides leave out the rows of the top and bottom bands, so no pixel is blended twice,
    // which would show with alpha or add. For 10x8 and width 2 the bands hold 20 + 8 + 8 + 20 = 56
    // pixels.
    band(x, y, x + w, y + l);
    band(x, y + l, x + l, y + h - l);
    band(x + w - l, y + l, x + w, y + h - l);
    band(x, y + h - l, x + w, y + h);
}

void sgfx32_blit_scalehalf_hq(uint32_t* dst, int dstPitch, int w, int h, const uint32_t* src, int srcPitch)
{
    if (w <= 0)
        return;
    for (int j = 0; j < h; ++j) {
        // Each output row consumes two source rows and each output pixel two columns, so the
        // source must hold 2*w by 2*h pixels.
        const uint32_t* a = src + size_t(2 * j) * srcPitch;
        const uint32_t* b = a + srcPitch;
        uint32_t* out = dst + size_t(j) * dstPitch;
        for (int i = 0; i < w; ++i) {
            const uint32_t p0 = a[2 * i], p1 = a[2 * i + 1], p2 = b[2 * i], p3 = b[2 * i + 1];
            // Two channels per sum: four bytes add up to at most 1020, which stays inside a 16-bit lane.
            const uint32_t even = (p0 & 0x00FF00FF) + (p1 & 0x00FF00FF) + (p2 & 0x00FF00FF) + (p3 & 0x00FF00FF);
            const uint32_t odd = ((p0 >> 8) & 0x00FF00FF) + ((p1 >> 8) & 0x00FF00FF) + ((p2 >> 8) & 0x00FF00FF) +
                                 ((p3 >> 8) & 0x00FF00FF);
            // The shift pushes the upper channel's low bits into the lane below, and the mask
            // removes them. Channel values 10, 20, 30 and 41 sum to 101 and give 25.
            out[i] = ((even >> 2) & 0x00FF00FF) | (((odd >> 2) & 0x00FF00FF) << 8);
        }
    }
}

SGFX32_HLINE2 selectBlitBlender(_SGFX32_SURFACE* dst, const _SGFX32_SURFACE* src, int blend, int alpha, uint32_t tint)
{
    const uint32_t a = uint32_t(alpha) & 0xFF;
    if (blend == SD_BLEND_AUTO) {
        // 0x808080 is the neutral tint, 128 per channel, so the cheaper untinted blenders do. The
        // whole 32-bit value is compared, so a non-zero top byte selects the tint mode.
        if (tint == 0x808080) {
            blend = (src->flags & SGFX32_ALPHA) ? SD_BLEND_ALPHA : SD_BLEND_OPAQUE;
        } else {
            blend = SD_BLEND_TINT;
        }
    }
    if (a != 255) {
        dst->fade = a;
        // The offset leads to the faded variants in the switch. At full alpha fade is not written
        // here, so it may still hold an earlier value.
        blend += 0x1000;
    }
    switch (blend) {
    case SD_BLEND_ADD:
        return sgfx32_hline2_add;
    case SD_BLEND_MUL:
        return sgfx32_hline2_mul;
    case SD_BLEND_SCREEN:
        return sgfx32_hline2_screen;
    case SD_BLEND_COLOR:
    case 0x1000 + SD_BLEND_COLOR:
        // Opacity travels in the colour's top byte because this mode does not read fade; one case
        // therefore serves full and partial alpha.
        dst->color = a << 24 | (tint & 0xFFFFFF);
        return sgfx32_hline2_color_fade;
    case SD_BLEND_TINT:
        // The tint blender reads fade even at full alpha, so it has to be set here or an earlier
        // draw's value would apply.
        dst->fade = 255;
        dst->color = tint;
        return sgfx32_hline2_tint2_fade;
    case 0x1000 + SD_BLEND_TINT:
        dst->color = tint;
        return sgfx32_hline2_tint2_fade;
    case SD_BLEND_ALPHA:
        return sgfx32_hline2_alpha;
    case 0x1000 + SD_BLEND_ALPHA:
        return sgfx32_hline2_alpha_fade;
    case 0x1000 + SD_BLEND_COPY:
    case 0x1000 + SD_BLEND_OPAQUE:
        return sgfx32_hline2_copy_fade;
    case 0x1000 + SD_BLEND_ADD:
        return sgfx32_hline2_add_fade;
    case 0x1000 + SD_BLEND_MUL:
        return sgfx32_hline2_mul_fade;
    case 0x1000 + SD_BLEND_SCREEN:
        return sgfx32_hline2_screen_fade;
    default:
        // Takes copy and opaque at full alpha as well as unnamed values. An unnamed blend of 7
        // with alpha 128 becomes 0x1007 and is copied unfaded, although fade was written.
        return sgfx32_hline2_copy;
    }
}
