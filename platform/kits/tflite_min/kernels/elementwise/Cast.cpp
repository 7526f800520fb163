// CAST between float32, float16, int32, int64, uint8, uint32, int16, int8 and bool, and BITCAST, which reads the
// same bytes as another element type.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
// A float to an integer type as TensorFlow Lite's current runtime converts it (the reference's static_cast is
// undefined beyond the type): toward zero, saturated at the ends of the type, except int8, which keeps the low bits
// of the value saturated at int32's ends. NaN gives 0, except for int32, where it gives the highest value.
template <class D> D floatToInteger(float v)
{
    if constexpr (std::is_same_v<D, int8_t>) {
        return static_cast<D>(std::isnan(v) ? 0 : floatToInteger<int32_t>(v));
    } else {
        if (std::isnan(v))
            return std::is_same_v<D, int32_t> ? std::numeric_limits<D>::max() : D{0};
        // The ends as doubles: the highest of int64 rounds up to the power of two above it, the others are exact.
        constexpr auto kHighest = static_cast<double>(std::numeric_limits<D>::max());
        constexpr auto kLowest = static_cast<double>(std::numeric_limits<D>::lowest());
        const double wide = v;
        return wide >= kHighest  ? std::numeric_limits<D>::max()
               : wide <= kLowest ? std::numeric_limits<D>::lowest()
                                 : static_cast<D>(wide);
    }
}

template <class D> void writeFloat(float v, D* out)
{
    if constexpr (std::is_same_v<D, bool>)
        *out = v != 0.0f;
    else if constexpr (std::is_floating_point_v<D>)
        *out = v;
    else
        *out = floatToInteger<D>(v);
}

// Every element of input into output, S the input's C++ type (uint16_t for float16), D the output's.
template <class S, class D>
void castElements(const TfLiteTensor& input, TfLiteTensor& output, bool fromHalf, bool toHalf)
{
    const S* x = static_cast<const S*>(input.data.raw);
    const size_t n = countOf(output);
    for (size_t i = 0; i < n; ++i) {
        if (toHalf) {
            float v;
            if (fromHalf)
                v = halfToFloat(static_cast<uint16_t>(x[i]));
            else
                v = static_cast<float>(x[i]);
            output.data.f16[i] = floatToHalf(v);
            continue;
        }
        D* y = static_cast<D*>(output.data.raw) + i;
        if (fromHalf)
            writeFloat(halfToFloat(static_cast<uint16_t>(x[i])), y);
        else if constexpr (std::is_floating_point_v<S>)
            writeFloat(x[i], y);
        else if constexpr (std::is_same_v<D, bool>)
            *y = x[i] != S{0};
        else
            *y = static_cast<D>(x[i]); // integers wrap, exactly as two's complement hardware converts
    }
}

template <class Fn> void castTypes(TfLiteType type, Fn&& fn)
{
    withElementType<float, int32_t, int64_t, int16_t, int8_t, uint8_t, uint32_t, bool>(type, fn);
}
} // namespace

bool prepareCast(cKernelContext& context, cNode& node)
{
    return prepareInputShape(context, node); // the types are its rule's (TypeRules.cpp)
}

void evalCast(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const bool fromHalf = input->type == kTfLiteFloat16;
    const bool toHalf = output->type == kTfLiteFloat16;
    // float16 moves as its bits (uint16_t) and is converted through float32.
    const auto toTarget = [&](auto source) {
        castTypes(toHalf ? kTfLiteInt16 : output->type, [&](auto target) {
            castElements<decltype(source), decltype(target)>(*input, *output, fromHalf, toHalf);
        });
    };
    if (fromHalf)
        toTarget(uint16_t{});
    else
        castTypes(input->type, toTarget);
}

// ---- BITCAST: the input's bytes as the output's element type. Equal sizes keep the shape; a wider input gains an
// innermost dimension of the ratio, a narrower one gives up an innermost dimension that must equal it.

bool prepareBitcast(cKernelContext& context, cNode& node)
{
    const char* name = "BITCAST";
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    // The types are its rule's (TypeRules.cpp).
    const size_t from = elementSize(input->type), to = elementSize(output->type);
    std::vector<int> dims(input->dims->data, input->dims->data + input->dims->size);
    if (from > to) {
        dims.push_back(static_cast<int>(from / to));
    } else if (from < to) {
        if (dims.empty() || dims.back() != static_cast<int>(to / from))
            return refuse(context, name, "the innermost dimension must hold one output element's bytes");
        dims.pop_back();
    }
    return setChecked(context, node.outputs[0], std::move(dims), name);
}

void evalBitcast(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    if (output->bytes > 0)
        std::memcpy(output->data.raw, input->data.raw, output->bytes);
    // Kernels read bool elements as bool, which only 0 and 1 are.
    if (output->type == kTfLiteBool)
        for (size_t i = 0; i < output->bytes; ++i)
            output->data.uint8[i] = output->data.uint8[i] != 0;
}
} // namespace tflite
