#include "platform/kits/tflite_min/kernels/shape/DataMovement.h"

#include <cstring>
#include <limits>

namespace tflite {
bool movable(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteInt64:
    case kTfLiteInt8:
    case kTfLiteUInt8:
    case kTfLiteInt16:
    case kTfLiteBool:
    // Moved by size like the others; which operators take them is their type rules'.
    case kTfLiteUInt32:
    case kTfLiteFloat16:
    case kTfLiteComplex64:
        return true;
    default:
        return false;
    }
}

bool sameMovableType(cKernelContext& context, const cNode& node, size_t output)
{
    const TfLiteTensor* in = node.input(context, 0);
    const TfLiteTensor* out = node.output(context, output);
    return in != nullptr && out != nullptr && movable(in->type) && in->type == out->type;
}

std::vector<int> dimsVector(const TfLiteTensor& t)
{
    const auto d = dimsOf(t);
    return {d.begin(), d.end()};
}

bool shapeValues(cKernelContext& context, const TfLiteTensor* shape, const char* name, std::vector<int>& dims)
{
    std::vector<int64_t> values;
    if (!integerValues(context, shape, values) || shape->dims->size != 1)
        return refuse(context, name, "a 1-D integer shape expected");
    dims.clear();
    for (const int64_t v : values) {
        if (v < 0 || v > std::numeric_limits<int32_t>::max())
            return refuse(context, name, "a negative or too large dimension in the shape");
        dims.push_back(static_cast<int>(v));
    }
    return true;
}

size_t bytesOfTensor(const TfLiteTensor& t)
{
    return countOf(t) * elementSize(t.type);
}

bool withinRandomAccessBudget(cKernelContext& context, const char* kernel, size_t spanBytes, size_t slices)
{
    constexpr size_t kCachedBytes = size_t{4} << 20;
    constexpr int64_t kMissCost = 16;
    return spanBytes <= kCachedBytes || withinWorkBudget(context, kernel, {static_cast<int64_t>(slices), kMissCost});
}

bool integerIndexType(const TfLiteTensor* t)
{
    return t != nullptr && (t->type == kTfLiteInt32 || t->type == kTfLiteInt64);
}

int64_t integerAt(const TfLiteTensor* t, size_t i)
{
    return t->type == kTfLiteInt32 ? t->data.i32[i] : t->data.i64[i];
}

const uint8_t* bytesOf(const TfLiteTensor* t)
{
    return static_cast<const uint8_t*>(t->data.raw);
}

uint8_t* bytesOf(TfLiteTensor* t)
{
    return static_cast<uint8_t*>(t->data.raw);
}

void copyStrided(const uint8_t* in, int64_t inStart, std::span<const int64_t> inStrides, uint8_t* out, int64_t outStart,
                 std::span<const int64_t> outStrides, std::span<const int> dims, size_t element)
{
    if (elementCount(dims) <= 0)
        return;
    const size_t rank = dims.size();
    if (rank == 0) {
        std::memcpy(out + outStart * static_cast<int64_t>(element), in + inStart * static_cast<int64_t>(element),
                    element);
        return;
    }
    const size_t last = rank - 1;
    const int64_t run = dims[last];
    const bool contiguous = inStrides[last] == 1 && outStrides[last] == 1;
    const auto e = static_cast<int64_t>(element);
    std::vector<int> index(rank, 0);
    int64_t from = inStart;
    int64_t to = outStart;
    for (;;) {
        if (contiguous)
            std::memcpy(out + to * e, in + from * e, static_cast<size_t>(run * e));
        else
            for (int64_t k = 0; k < run; ++k)
                std::memcpy(out + (to + k * outStrides[last]) * e, in + (from + k * inStrides[last]) * e, element);
        size_t d = last;
        for (;;) {
            if (d == 0)
                return;
            --d;
            from += inStrides[d];
            to += outStrides[d];
            if (++index[d] < dims[d])
                break;
            from -= inStrides[d] * dims[d];
            to -= outStrides[d] * dims[d];
            index[d] = 0;
        }
    }
}

void gatherStrided(const TfLiteTensor* input, int64_t start, std::span<const int64_t> strides, TfLiteTensor* output,
                   std::span<const int> dims)
{
    const auto outStrides = stridesOf(dims);
    copyStrided(bytesOf(input), start, strides, bytesOf(output), 0, outStrides, dims, elementSize(input->type));
}
} // namespace tflite
