#pragma once
/* The 16x8 convolution's products with AVX2 (WideConvolution.c), callable from C and C++. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* out[p * count + r] = a[p] . w[r], exact in 64 bits, for `pixels` (a multiple of 4) int16 im2col rows a and
   `count` int8 weight rows w, all of stride elements (a multiple of 8). Only on a processor with AVX2. */
void dravelWideConvolution(const int16_t* a, size_t pixels, const int8_t* w, size_t stride, size_t count, int64_t* out);

#ifdef __cplusplus
}
#endif
