/* The integer LSTM's matrix products in AVX2, for processors that have it (the caller checks). C and compiled
   alone with -mavx2: it shares no inline code with the rest of the library, whose copies of a C++ template the
   linker could otherwise replace with these wider ones on every processor. */

#include "platform/kits/tflite_min/kernels/recurrent/WideProducts.h"

#include <immintrin.h>

static __m128i halvesAdded(__m256i a)
{
    return _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
}

/* The four sums of a, b, c and d in that order. */
static __m128i laneSums(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m128i a4 = halvesAdded(a), b4 = halvesAdded(b), c4 = halvesAdded(c), d4 = halvesAdded(d);
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a4, b4), _mm_unpackhi_epi32(a4, b4));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c4, d4), _mm_unpackhi_epi32(c4, d4));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

static __m256i load(const int16_t* p)
{
    return _mm256_loadu_si256((const __m256i*)p);
}

/* One vector, or two when two is set (inlined with a constant, so each form has its own loop). */
static inline __attribute__((always_inline)) void productsOf(const int16_t* w, size_t rows, size_t stride,
                                                             const int16_t* x0, const int16_t* x1, int two,
                                                             const int32_t* folded, int32_t* out)
{
    for (size_t r = 0; r < rows; r += 4) {
        const int16_t* w0 = w + r * stride;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (size_t k = 0; k < stride; k += 16) {
            const __m256i p = load(x0 + k);
            const __m256i w0k = load(w0 + k), w1k = load(w0 + stride + k);
            const __m256i w2k = load(w0 + 2 * stride + k), w3k = load(w0 + 3 * stride + k);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(w0k, p));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(w1k, p));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(w2k, p));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(w3k, p));
            if (two) {
                const __m256i q = load(x1 + k);
                b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(w0k, q));
                b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(w1k, q));
                b2 = _mm256_add_epi32(b2, _mm256_madd_epi16(w2k, q));
                b3 = _mm256_add_epi32(b3, _mm256_madd_epi16(w3k, q));
            }
        }
        const __m128i f = _mm_loadu_si128((const __m128i*)(folded + r));
        _mm_storeu_si128((__m128i*)(out + r), _mm_add_epi32(f, laneSums(a0, a1, a2, a3)));
        if (two)
            _mm_storeu_si128((__m128i*)(out + rows + r), _mm_add_epi32(f, laneSums(b0, b1, b2, b3)));
    }
}

void dravelWideProducts(const int16_t* w, size_t rows, size_t stride, const int16_t* x, size_t vectors,
                        const int32_t* folded, int32_t* out)
{
    size_t v = 0;
    for (; v + 2 <= vectors; v += 2)
        productsOf(w, rows, stride, x + v * stride, x + (v + 1) * stride, 1, folded, out + v * rows);
    if (v < vectors)
        productsOf(w, rows, stride, x + v * stride, x, 0, folded, out + v * rows);
    _mm256_zeroupper();
}
