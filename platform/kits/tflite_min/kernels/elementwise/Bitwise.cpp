// BITWISE_XOR and RIGHT_SHIFT over the signed and unsigned integer types, with the NumPy broadcast.

#include "platform/kits/tflite_min/KernelUtil.h"

#include <algorithm>
#include <cstdint>

namespace tflite {
using namespace schema;

namespace {
template <class Op> void evalBitwise(cKernelContext& context, const cNode& node, Op op)
{
    byPlainType(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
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
        const int shift = std::clamp(static_cast<int>(y), 0, bits);
        return static_cast<T>(x >> shift);
    });
}
} // namespace tflite
