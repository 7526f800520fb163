// BITWISE_XOR and RIGHT_SHIFT over int8, uint8, int16, int32 and uint32, with the NumPy broadcast.

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cstdint>

namespace tflite {
using namespace schema;

namespace {
template <class Op> void evalBitwise(cKernelContext& context, const cNode& node, Op op)
{
    withElementType<int8_t, uint8_t, int16_t, int32_t, uint32_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        broadcastInto<T, T>(*node.input(context, 0), *node.input(context, 1), *node.output(context, 0), op);
    });
}
} // namespace

bool prepareBitwise(cKernelContext& context, cNode& node)
{
    return prepareBroadcastShape(context, node); // the types are its rule's (TypeRules.cpp)
}

void evalBitwiseXor(cKernelContext& context, const cNode& node)
{
    evalBitwise(context, node, [](auto x, auto y) { return static_cast<decltype(x)>(x ^ y); });
}

void evalRightShift(cKernelContext& context, const cNode& node)
{
    // Shifts below 0 count as 0 and past the type's width as its width less one; signed values shift in their sign.
    evalBitwise(context, node, [](auto x, auto y) {
        using T = decltype(x);
        const int bits = static_cast<int>(sizeof(T)) * 8 - 1;
        // Clamped in 64 bits: a uint32 shift past INT32_MAX is a long shift, not a negative one.
        const auto shift = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(y), 0, bits));
        return static_cast<T>(x >> shift);
    });
}
} // namespace tflite
