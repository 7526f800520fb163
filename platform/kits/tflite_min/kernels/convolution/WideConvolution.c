/* The 16x8 convolution's products in AVX2, for processors that have it (the caller checks). C and compiled alone
   with -mavx2, sharing no inline code with the rest of the library. */

#include "platform/kits/tflite_min/kernels/convolution/WideConvolution.h"

#include <immintrin.h>

static __m256i load(const int16_t* p)
{
    return _mm256_loadu_si256((const __m256i*)p);
}

/* Sixteen weights widened to int16. */
static __m256i widened(const int8_t* p)
{
    return _mm256_cvtepi8_epi16(_mm_loadu_si128((const __m128i*)p));
}

/* The eight 32-bit lanes of v summed in 64 bits: each holds up to 2^30 in magnitude. */
static int64_t laneSum(__m256i v)
{
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)),
                                          _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

/* Adds the products of the last 8 values (a stride that is not a multiple of 16) to the low half of s. */
static __m256i tail(__m256i s, const int16_t* x, const int8_t* w)
{
    const __m128i p =
        _mm_madd_epi16(_mm_loadu_si128((const __m128i*)x), _mm_cvtepi8_epi16(_mm_loadl_epi64((const __m128i*)w)));
    return _mm256_add_epi32(s, _mm256_zextsi128_si256(p));
}

/* Four pixels against rows w0 and w1: eight sums in registers. Lanes hold pairs of products below 2^23 and move to
   64 bits every 1024 values. */
static void fourByTwo(const int16_t* a, const int8_t* w0, const int8_t* w1, size_t stride, size_t count, int64_t* out)
{
    const int16_t *a0 = a, *a1 = a + stride, *a2 = a1 + stride, *a3 = a2 + stride;
    int64_t t[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t start = 0; start < stride; start += 1024) {
        const size_t end = start + 1024 < stride ? start + 1024 : stride;
        __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        size_t i = start;
        for (; i + 16 <= end; i += 16) {
            const __m256i v0 = widened(w0 + i), v1 = widened(w1 + i);
            __m256i x = load(a0 + i);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(x, v0));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(x, v1));
            x = load(a1 + i);
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(x, v0));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(x, v1));
            x = load(a2 + i);
            s4 = _mm256_add_epi32(s4, _mm256_madd_epi16(x, v0));
            s5 = _mm256_add_epi32(s5, _mm256_madd_epi16(x, v1));
            x = load(a3 + i);
            s6 = _mm256_add_epi32(s6, _mm256_madd_epi16(x, v0));
            s7 = _mm256_add_epi32(s7, _mm256_madd_epi16(x, v1));
        }
        if (i < end) {
            s0 = tail(s0, a0 + i, w0 + i), s1 = tail(s1, a0 + i, w1 + i);
            s2 = tail(s2, a1 + i, w0 + i), s3 = tail(s3, a1 + i, w1 + i);
            s4 = tail(s4, a2 + i, w0 + i), s5 = tail(s5, a2 + i, w1 + i);
            s6 = tail(s6, a3 + i, w0 + i), s7 = tail(s7, a3 + i, w1 + i);
        }
        t[0] += laneSum(s0), t[1] += laneSum(s1), t[2] += laneSum(s2), t[3] += laneSum(s3);
        t[4] += laneSum(s4), t[5] += laneSum(s5), t[6] += laneSum(s6), t[7] += laneSum(s7);
    }
    for (size_t p = 0; p < 4; ++p) {
        out[p * count] = t[2 * p];
        if (w1 != w0)
            out[p * count + 1] = t[2 * p + 1];
    }
}

void dravelWideConvolution(const int16_t* a, size_t pixels, const int8_t* w, size_t stride, size_t count, int64_t* out)
{
    for (size_t r = 0; r < count; r += 2) {
        const int8_t* w0 = w + r * stride;
        /* An odd last row pairs with itself; its second sums are not written. */
        const int8_t* w1 = r + 1 < count ? w0 + stride : w0;
        /* The next pair of rows on its way while this one meets the pixels. */
        for (size_t i = 0; i < 2 * stride && r + 2 < count; i += 64)
            _mm_prefetch((const char*)(w0 + 2 * stride + i), _MM_HINT_T0);
        for (size_t p = 0; p < pixels; p += 4)
            fourByTwo(a + p * stride, w0, w1, stride, count, out + p * count + r);
    }
}
