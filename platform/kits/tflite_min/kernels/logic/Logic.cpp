// The comparisons (bool output), LOGICAL_AND, LOGICAL_OR and LOGICAL_NOT over bool, and SELECT and SELECT_V2: all
// with the NumPy broadcast but SELECT, whose condition matches the values or picks whole rows (rank 1) or all
// (a scalar). Quantised int8 and uint8 inputs compare as real values: each centred, shifted left by 8 bits and scaled
// by its own scale, as the reference's integer comparison does; so do quantised int16 inputs of EQUAL and NOT_EQUAL
// (the runtime's rule: its int16 orderings compare the codes as they are, as ours do).

#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace tflite {
using namespace schema;

namespace {
constexpr int kComparisonShift = 8;

// A quantised comparison operand's scale as a multiplier below 1 (the reference takes no other).
bool comparisonMultiplier(const TfLiteTensor& t, q::cMultiplier& m)
{
    m = q::quantizeMultiplier(t.params.scale);
    return t.params.scale < 1.0f && m.shift <= 0;
}

// Equality of two quantised int16 inputs compares their real values, coarsely (to 1/256), as the runtime does.
bool rescaledInt16(const cNode& node, const TfLiteTensor& a, const TfLiteTensor& b)
{
    const int code = node.kernel->code;
    return a.type == kTfLiteInt16 && a.params.scale > 0 && b.params.scale > 0 &&
           (code == BuiltinOperator_EQUAL || code == BuiltinOperator_NOT_EQUAL);
}

// The rule checks the types; an int8 or uint8 pair also needs scales the reference's comparison arithmetic takes.
bool prepareComparison(cKernelContext& context, cNode& node)
{
    const TfLiteTensor* a = node.input(context, 0);
    const TfLiteTensor* b = node.input(context, 1);
    q::cMultiplier m;
    if (a->type == kTfLiteInt8 &&
        (!quantisedInt8(a) || !quantisedInt8(b) || !comparisonMultiplier(*a, m) || !comparisonMultiplier(*b, m)))
        return refuse(context, "comparison", "int8 inputs with one scale below 1 and zero point each expected");
    if (a->type == kTfLiteUInt8 &&
        (!quantisedUint8(a) || !quantisedUint8(b) || !comparisonMultiplier(*a, m) || !comparisonMultiplier(*b, m)))
        return refuse(context, "comparison", "uint8 inputs with one scale below 1 and zero point each expected");
    if (rescaledInt16(node, *a, *b) && (!comparisonMultiplier(*a, m) || !comparisonMultiplier(*b, m)))
        return refuse(context, "comparison", "quantised int16 inputs with scales below 1 expected");
    return prepareBroadcastShape(context, node);
}

// int8 and uint8 alike: the centred codes compared on a common scale.
template <class T, class Compare> void compareCodes(const TfLiteTensor& a, const TfLiteTensor& b, TfLiteTensor& out)
{
    q::cMultiplier ma, mb;
    comparisonMultiplier(a, ma);
    comparisonMultiplier(b, mb);
    const int32_t za = a.params.zero_point, zb = b.params.zero_point;
    broadcastInto<T, bool>(a, b, out, [&](T x, T y) {
        return Compare{}(q::multiplyByQuantizedMultiplier((x - za) * (1 << kComparisonShift), ma),
                         q::multiplyByQuantizedMultiplier((y - zb) * (1 << kComparisonShift), mb));
    });
}

template <class Compare> void compare(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor& a = *node.input(context, 0);
    const TfLiteTensor& b = *node.input(context, 1);
    TfLiteTensor& out = *node.output(context, 0);
    switch (a.type) {
    case kTfLiteFloat32:
        return broadcastInto<float, bool>(a, b, out, Compare{});
    case kTfLiteInt32:
        return broadcastInto<int32_t, bool>(a, b, out, Compare{});
    case kTfLiteInt64:
        return broadcastInto<int64_t, bool>(a, b, out, Compare{});
    case kTfLiteInt16:
        if (rescaledInt16(node, a, b))
            return compareCodes<int16_t, Compare>(a, b, out);
        return broadcastInto<int16_t, bool>(a, b, out, Compare{});
    case kTfLiteInt8:
        return compareCodes<int8_t, Compare>(a, b, out);
    case kTfLiteUInt8:
        return compareCodes<uint8_t, Compare>(a, b, out);
    default:
        return broadcastInto<bool, bool>(a, b, out, Compare{});
    }
}
} // namespace

// The element types each operator takes are its type rule's.
DRAVEL_TFLITE_PREPARE_AS(prepareEquality, prepareComparison)
DRAVEL_TFLITE_PREPARE_AS(prepareOrdering, prepareComparison)
DRAVEL_TFLITE_PREPARE_AS(prepareLogical, prepareBroadcastShape)
DRAVEL_TFLITE_PREPARE_AS(prepareLogicalNot, prepareInputShape)

void evalEqual(cKernelContext& c, const cNode& n)
{
    compare<std::equal_to<>>(c, n);
}
void evalNotEqual(cKernelContext& c, const cNode& n)
{
    compare<std::not_equal_to<>>(c, n);
}
void evalLess(cKernelContext& c, const cNode& n)
{
    compare<std::less<>>(c, n);
}
void evalLessEqual(cKernelContext& c, const cNode& n)
{
    compare<std::less_equal<>>(c, n);
}
void evalGreater(cKernelContext& c, const cNode& n)
{
    compare<std::greater<>>(c, n);
}
void evalGreaterEqual(cKernelContext& c, const cNode& n)
{
    compare<std::greater_equal<>>(c, n);
}
void evalLogicalAnd(cKernelContext& c, const cNode& n)
{
    broadcastInto<bool, bool>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0), std::logical_and<>{});
}
void evalLogicalOr(cKernelContext& c, const cNode& n)
{
    broadcastInto<bool, bool>(*n.input(c, 0), *n.input(c, 1), *n.output(c, 0), std::logical_or<>{});
}
void evalLogicalNot(cKernelContext& c, const cNode& n)
{
    const TfLiteTensor* input = n.input(c, 0);
    TfLiteTensor* output = n.output(c, 0);
    const size_t count = countOf(*output);
    for (size_t i = 0; i < count; ++i)
        output->data.b[i] = !input->data.b[i];
}

// ---- SELECT and SELECT_V2: the condition picks from the second input where true, else from the third.

namespace {
// The flat positions of an element of out in the condition and in the two values: they broadcast to out.
template <class Fn>
void forEachSelected(std::span<const int> out, std::span<const int> c, std::span<const int> v, Fn&& fn)
{
    const std::vector<int64_t> outStrides = stridesOf(out);
    const auto aligned = [&](std::span<const int> d) {
        std::vector<int64_t> s(out.size(), 0);
        const std::vector<int64_t> own = stridesOf(d);
        for (size_t i = 0; i < d.size(); ++i)
            s[i + out.size() - d.size()] = d[i] == 1 ? 0 : own[i];
        return s;
    };
    const std::vector<int64_t> sc = aligned(c), sv = aligned(v);
    size_t n = 1;
    for (const int d : out)
        n *= static_cast<size_t>(d);
    for (size_t i = 0; i < n; ++i) {
        size_t rest = i, ic = 0, iv = 0;
        for (size_t d = 0; d < out.size(); ++d) {
            const size_t k = rest / static_cast<size_t>(outStrides[d]);
            rest %= static_cast<size_t>(outStrides[d]);
            ic += k * static_cast<size_t>(sc[d]);
            iv += k * static_cast<size_t>(sv[d]);
        }
        fn(i, ic, iv);
    }
}
} // namespace

bool prepareSelect(cKernelContext& context, cNode& node)
{
    const auto c = dimsOf(*node.input(context, 0));
    const auto x = dimsOf(*node.input(context, 1));
    const auto y = dimsOf(*node.input(context, 2));
    if (!std::equal(x.begin(), x.end(), y.begin(), y.end()))
        return refuse(context, "SELECT", "values of one shape expected");
    const bool same = std::equal(c.begin(), c.end(), x.begin(), x.end());
    const bool rows = c.size() == 1 && !x.empty() && c[0] == x[0];
    if (!same && !rows && !c.empty())
        return refuse(context, "SELECT", "condition of the values' shape, of their first dimension or scalar expected");
    return setChecked(context, node.outputs[0], std::vector<int>(x.begin(), x.end()), "SELECT");
}

bool prepareSelectV2(cKernelContext& context, cNode& node)
{
    std::vector<int> values, dims;
    if (!broadcastShape(dimsOf(*node.input(context, 1)), dimsOf(*node.input(context, 2)), values) ||
        !broadcastShape(dimsOf(*node.input(context, 0)), values, dims))
        return refuse(context, "SELECT_V2", "shapes do not broadcast");
    return setChecked(context, node.outputs[0], std::move(dims), "SELECT_V2");
}

namespace {
void selectBroadcast(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor& condition = *node.input(context, 0);
    const TfLiteTensor& x = *node.input(context, 1);
    const TfLiteTensor& y = *node.input(context, 2);
    TfLiteTensor& out = *node.output(context, 0);
    const size_t size = elementSize(out.type);
    const auto* from = static_cast<const char*>(x.data.raw);
    const auto* other = static_cast<const char*>(y.data.raw);
    auto* to = static_cast<char*>(out.data.raw);
    // Each value input broadcasts on its own: walk the pair (condition, x) and (condition, y) separately.
    forEachSelected(dimsOf(out), dimsOf(condition), dimsOf(x), [&](size_t i, size_t ic, size_t ix) {
        if (condition.data.b[ic])
            std::memcpy(to + i * size, from + ix * size, size);
    });
    forEachSelected(dimsOf(out), dimsOf(condition), dimsOf(y), [&](size_t i, size_t ic, size_t iy) {
        if (!condition.data.b[ic])
            std::memcpy(to + i * size, other + iy * size, size);
    });
}
} // namespace

void evalSelect(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor& condition = *node.input(context, 0);
    const TfLiteTensor& x = *node.input(context, 1);
    TfLiteTensor& out = *node.output(context, 0);
    const auto c = dimsOf(condition);
    const auto v = dimsOf(x);
    if (std::equal(c.begin(), c.end(), v.begin(), v.end()))
        return selectBroadcast(context, node);
    // A condition of rank 1 picks whole rows, a scalar everything.
    const size_t rows = c.empty() ? 1 : static_cast<size_t>(c[0]);
    const size_t rowBytes = rows == 0 ? 0 : out.bytes / rows;
    for (size_t r = 0; r < rows; ++r) {
        const TfLiteTensor& picked = condition.data.b[r] ? x : *node.input(context, 2);
        std::memcpy(static_cast<char*>(out.data.raw) + r * rowBytes,
                    static_cast<const char*>(picked.data.raw) + r * rowBytes, rowBytes);
    }
}

void evalSelectV2(cKernelContext& context, const cNode& node)
{
    selectBroadcast(context, node);
}
} // namespace tflite
