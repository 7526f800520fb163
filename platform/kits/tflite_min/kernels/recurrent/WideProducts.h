#pragma once
/* int16 matrix products with AVX2 (WideProducts.c), callable from C and C++. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out[v * rows + r] = folded[r] + w[r] . x[v] for v < vectors, the sums wrapping as int32: rows a multiple of 4,
   rows of w and the vectors x int16 of stride elements apart, stride a multiple of 16. Only on a processor with
   AVX2. */
void dravelWideProducts(const int16_t* w, size_t rows, size_t stride, const int16_t* x, size_t vectors,
                        const int32_t* folded, int32_t* out);

#ifdef __cplusplus
}
#endif
