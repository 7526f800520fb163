#pragma once
// The data movement the shape kernels share: elements of any plain type moved by their size, so that int8 graphs
// run the same code as float32 ones.

#include "platform/kits/tflite_min/KernelUtil.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tflite {
// The element types the data movement copies (each operator's type rule narrows them).
bool movable(TfLiteType type);

// Input 0 and output `output` exist, share one plain type.
bool sameMovableType(cKernelContext& context, const cNode& node, size_t output = 0);

// For int8 tensors, one scale and zero point on both sides (the moves that do not rescale require it); true for
// other types.
inline bool sameInt8Quantisation(const TfLiteTensor& a, const TfLiteTensor& b)
{
    return a.type != kTfLiteInt8 || (a.params.scale == b.params.scale && a.params.zero_point == b.params.zero_point);
}

std::vector<int> dimsVector(const TfLiteTensor& t);

// The dimensions a 1-D integer tensor gives an output (FILL, SCATTER_ND ...), its values readable now (constant, or
// during Invoke: see valuesForShapes); refuses (as refuse does) negative or too large dimensions.
bool shapeValues(cKernelContext& context, const TfLiteTensor* shape, const char* kernel, std::vector<int>& dims);

// An int32 or int64 tensor (indices, lengths, axes), and its element i as int64.
bool integerIndexType(const TfLiteTensor* t);
int64_t integerAt(const TfLiteTensor* t, size_t i);

// Slices read or written at random over a span of bytes larger than the caches each wait for main memory, far longer
// than the element visits the interpreter charges; over such a span each slice is declared as work (withinWorkBudget).
// Spans that fit the caches, the common case, are charged their visits alone.
bool withinRandomAccessBudget(cKernelContext& context, const char* kernel, size_t spanBytes, size_t slices);
// The bytes of a tensor's elements as its shape counts them, storage given or not.
size_t bytesOfTensor(const TfLiteTensor& t);

const uint8_t* bytesOf(const TfLiteTensor* t);
uint8_t* bytesOf(TfLiteTensor* t);

// Copies a block of shape dims: the element at index (i0, i1, ...) moves from input element inStart + sum i_k *
// inStrides[k] to output element outStart + sum i_k * outStrides[k]. Strides count elements and may be 0 or
// negative; runs that are contiguous on both sides move with one copy.
void copyStrided(const uint8_t* in, int64_t inStart, std::span<const int64_t> inStrides, uint8_t* out, int64_t outStart,
                 std::span<const int64_t> outStrides, std::span<const int> dims, size_t element);

// Reads a whole block of dims from input element start with the given strides into a contiguous output.
void gatherStrided(const TfLiteTensor* input, int64_t start, std::span<const int64_t> strides, TfLiteTensor* output,
                   std::span<const int> dims);
} // namespace tflite
