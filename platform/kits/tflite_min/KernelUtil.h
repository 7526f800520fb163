#pragma once
// What the kernels of every family share: refusals told to the reporter, type and shape checks, constant integer
// inputs (axes, paddings, sizes), fused activations and the broadcast walk over two operands.

#include "platform/kits/tflite_min/Kernels.h"
#include "platform/kits/tflite_min/RunFailures.h"
#include "schema_generated.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tflite {
// Reports "<kernel>: <why>" and returns false, for prepare functions to return.
bool refuse(cKernelContext& context, const char* kernel, const char* why);

// Reports "<kernel>: <why>" from an eval and fails the Invoke that runs it; why is one of kRunFailures.
void failRun(cKernelContext& context, const char* kernel, cRunFailure why);

// Reserves, against the one memory cap shared with the tensors, bytes (the product of factors; a factor of 0 or
// less means none) of storage the node holds beyond its tensors: what its prepare keeps (repacked weights, an
// engine's operation) or what its eval allocates (working rows, copies of an input in another type). Refuses (as
// refuse does) storage past what the cap leaves, before the prepare allocates any of it.
bool reserveMemory(cKernelContext& context, const char* kernel, std::initializer_list<int64_t> factors);

inline bool isType(const TfLiteTensor* t, TfLiteType type)
{
    return t != nullptr && t->type == type;
}

inline bool isFloat(const TfLiteTensor* t)
{
    return isType(t, kTfLiteFloat32);
}

// Element count of a tensor whose shape prepare has accepted.
size_t countOf(const TfLiteTensor& t);

// The most multiply-adds, window visits or element visits one Invoke may cost, over every operator it runs, loop
// iterations and called subgraphs included: far above any real model's run (a whole YAMNet-sized network is about
// 7e7), low enough that a model file cannot hold a run for minutes. The arena's cap bounds memory only; a small
// output can still ask for an unbounded window or depth.
constexpr uint64_t kWorkBudget = uint64_t{1} << 30;

// Refuses (as refuse does) an operator whose work, the product of factors times the operator's declared weight
// (WorkWeights.h), exceeds kWorkBudget on its own, else declares that work for the interpreter to charge to every
// run of the node; a zero factor means no work. An operator that visits each element of its inputs and outputs a
// bounded number of times needs no declaration: the interpreter charges those visits itself.
bool withinWorkBudget(cKernelContext& context, const char* kernel, std::initializer_list<int64_t> factors);

// The channels a window's tap multiplies, as its factor of the declared work: a tap also costs its offsets and
// bounds, about as much as a few multiply-adds, so a filter of fewer channels counts as four.
constexpr int64_t tapChannels(int64_t channels)
{
    return channels > 0 ? std::max<int64_t>(channels, 4) : 0;
}

// An axis counted from the end when negative; -1 when outside the rank.
int normalisedAxis(int64_t axis, size_t rank);

// The one value of a constant int32 or int64 tensor (an axis).
bool constantScalar(const TfLiteTensor* t, int64_t& value);

// Every value of a constant int32 or int64 tensor of rank 0 or 1 (axes, sizes); false for any other tensor.
bool constantIntegers(const TfLiteTensor* t, std::vector<int64_t>& values);

// Every value of a constant int32 or int64 tensor of any rank (paddings), in row-major order.
bool constantIntegerTable(const TfLiteTensor* t, std::vector<int64_t>& values);

// ---- Parameters the graph computes: shapes, bounds, axes, sizes read from input tensors.
// A constant parameter is read at allocation and the output stays a plain tensor of the arena, so fixed-shape
// models pay nothing. One an operator computes is known only during Invoke; its node's outputs become dynamic: Invoke
// runs the node's prepare again right before the eval, when the values are there, and gives every output storage
// of the shape that prepare set (within the memory cap, else the run fails). A prepare whose output shapes depend
// on the values of inputs 1 and 2 starts, after its checks that need no values:
//
//     if (const eValues v = valuesForShapes(context, node, {1, 2}, name); v != eValues::kReadable)
//         return v == eValues::kDeferred;
//
// and then reads them with integerValues, integerTable or integerScalar (the eval reads them the same way). A
// node reading any dynamic tensor is deferred the same way by the interpreter itself, without the kernel's help.
enum class eValues
{
    kReadable, // read them now: constant, or Invoke runs
    kDeferred, // the node is now dynamic; prepare returns true
    kRefused, // a listed input is no integer tensor, or neither constant nor computed (reported); prepare returns false
};
eValues valuesForShapes(cKernelContext& context, cNode& node, std::initializer_list<size_t> inputs, const char* kernel);
// The same for inputs whose element types the kernel has checked itself (RANGE's float bounds; the data input whose
// elements size WHERE's and UNIQUE's outputs).
eValues valuesOfAnyTypeForShapes(cKernelContext& context, cNode& node, std::initializer_list<size_t> inputs,
                                 const char* kernel);

// valuesForShapes for one parameter of a single int32 value (a count, a depth), its type and count checked first
// (else refused with "<kernel>: <expected>"); the value is set when kReadable.
eValues int32ForShapes(cKernelContext& context, cNode& node, size_t input, const char* kernel, const char* expected,
                       int64_t& value);

// The values of an int32 or int64 parameter tensor whose values are readable now (constant, or during Invoke): of
// rank 0 or 1, of any rank in row-major order, or exactly one value. False for any other tensor.
bool integerValues(const cKernelContext& context, const TfLiteTensor* t, std::vector<int64_t>& values);
bool integerTable(const cKernelContext& context, const TfLiteTensor* t, std::vector<int64_t>& values);
bool integerScalar(const cKernelContext& context, const TfLiteTensor* t, int64_t& value);

// Row-major element strides of a shape.
std::vector<int64_t> stridesOf(std::span<const int> dims);

// Sets an output's shape; refuses one of 2^31 elements or more, or of more than kMaxRank dimensions.
bool setChecked(cKernelContext& context, int tensor, std::vector<int> dims, const char* kernel);

inline bool rank4(const TfLiteTensor* t)
{
    return t != nullptr && t->dims->size == 4;
}

inline bool oneOf(TfLiteType type, std::initializer_list<TfLiteType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

// One input and an output of its type and shape, the type among those the operator takes.
bool prepareMapped(cKernelContext& context, cNode& node, const char* name, std::initializer_list<TfLiteType> types);

// Two inputs and an output of one type among those the operator takes; the output of the broadcast shape.
bool prepareBroadcast(cKernelContext& context, cNode& node, const char* name, std::initializer_list<TfLiteType> types);

// Output 0 takes the shape of input 0 once the kernel's own check (accepted) passed.
bool sameShape(cKernelContext& context, cNode& node, bool accepted, const char* kernel, const char* expected);

// The prepares of the operators whose type rule (TypeRules.h) is all their checking: output 0 takes the shape of
// input 0, or the broadcast shape of inputs 0 and 1 (refused under the rule's name when they do not broadcast).
bool prepareInputShape(cKernelContext& context, cNode& node);
bool prepareBroadcastShape(cKernelContext& context, cNode& node);

// An operator's prepare in Operators.h that is one of those.
#define DRAVEL_TFLITE_PREPARE_AS(name, shared)                                                                         \
    bool name(cKernelContext& context, cNode& node)                                                                    \
    {                                                                                                                  \
        return shared(context, node);                                                                                  \
    }

// A fused activation as TensorFlow Lite's float kernels apply it: RELU, RELU_N1_TO_1 and RELU6 clamp, every other
// value (TANH and SIGN_BIT too) leaves the values as they are.
void applyActivation(schema::ActivationFunctionType a, float* data, size_t count);
// FULLY_CONNECTED refuses the activations that are no clamp; the other kernels ignore them.
bool fullyConnectedActivation(schema::ActivationFunctionType a);

// The recurrent cell's own activation (not a fused one): the clamps, NONE and TANH.
bool cellActivationKnown(schema::ActivationFunctionType a);
float cellActivation(schema::ActivationFunctionType a, float v);

// Half-precision values widened to float32 exactly, and float32 narrowed to the nearest (ties to even; beyond the
// largest half, infinity; NaN stays NaN).
float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

// Calls fn(T{}) with the C++ type of a plain element type (float32, int32, int64, int16, int8, uint8, bool); false
// for any other.
template <class Fn> bool byPlainType(TfLiteType type, Fn&& fn)
{
    switch (type) {
    case kTfLiteFloat32:
        fn(float{});
        return true;
    case kTfLiteInt32:
        fn(int32_t{});
        return true;
    case kTfLiteInt64:
        fn(int64_t{});
        return true;
    case kTfLiteInt16:
        fn(int16_t{});
        return true;
    case kTfLiteInt8:
        fn(int8_t{});
        return true;
    case kTfLiteUInt8:
        fn(uint8_t{});
        return true;
    case kTfLiteBool:
        fn(bool{});
        return true;
    default:
        return false;
    }
}

// Elements before an axis (outer) and behind it (inner), for kernels that work along one axis.
struct cAxisLayout
{
    size_t outer = 1;
    size_t inner = 1;
};

cAxisLayout layoutAround(std::span<const int> dims, int axis);

// One spatial axis of a window sliding over an image.
struct cWindowAxis
{
    int in = 0;
    int out = 0;
    int filter = 1;
    int stride = 1;
    int dilation = 1;
    int padBefore = 0;

    // Position in the image of window tap k of output o; outside [0, in) where the window hangs over the edge.
    // In 64 bits: a transposed convolution's input may be far larger than the output its stride spreads it over.
    int64_t at(int o, int k) const { return int64_t{o} * stride - padBefore + int64_t{k} * dilation; }

    // The positions of an undilated window (a pool's) that lie inside the image: [first, end).
    int64_t first(int o) const { return std::max<int64_t>(at(o, 0), 0); }
    int64_t end(int o) const { return std::min<int64_t>(at(o, filter), in); }
};

// The output size and leading padding of the SAME and VALID rules; false for a window that does not fit, a
// stride or dilation below 1, or a padding the format does not have.
bool windowAxis(schema::Padding padding, int in, int filter, int stride, int dilation, cWindowAxis& axis);

// The two spatial axes of a window over an NHWC image.
struct cWindow
{
    cWindowAxis h, w;
};

// A pool's work: every output position visits the part of its window that lies inside the image.
bool withinPoolBudget(cKernelContext& context, const char* kernel, const cWindowAxis& h, const cWindowAxis& w,
                      int batches, int channels);

// The NumPy broadcast of two shapes (aligned at their ends; a size-1 dimension stretches); false when they do not
// broadcast.
bool broadcastShape(std::span<const int> a, std::span<const int> b, std::vector<int>& out);

// Calls fn(i, ia, ib) for every element i of out in order, with the elements of a and b it reads. Both shapes
// must broadcast to out (broadcastShape); a dimension of size 1 then has stride 0. The innermost dimension runs as
// a loop of its own, plain or with one side held, so that fn inlines into loops the compiler can vectorise.
template <class Fn>
void forEachBroadcast(std::span<const int> out, std::span<const int> a, std::span<const int> b, Fn&& fn)
{
    const size_t rank = out.size();
    size_t n = 1;
    for (const int d : out)
        n *= static_cast<size_t>(d);
    if (n == 0)
        return;
    std::vector<size_t> sa(rank, 0), sb(rank, 0), index(rank, 0);
    const auto strides = [rank](std::span<const int> d, std::vector<size_t>& s) {
        size_t stride = 1;
        for (size_t i = d.size(); i-- > 0;) {
            s[i + (rank - d.size())] = d[i] == 1 ? 0 : stride;
            stride *= static_cast<size_t>(d[i]);
        }
    };
    strides(a, sa);
    strides(b, sb);
    const size_t inner = rank == 0 ? 1 : static_cast<size_t>(out[rank - 1]);
    const size_t stepA = rank == 0 ? 0 : sa[rank - 1];
    const size_t stepB = rank == 0 ? 0 : sb[rank - 1];
    size_t ia = 0, ib = 0;
    for (size_t i = 0; i < n; i += inner) {
        if (stepA == 1 && stepB == 1)
            for (size_t k = 0; k < inner; ++k)
                fn(i + k, ia + k, ib + k);
        else if (stepA == 1)
            for (size_t k = 0; k < inner; ++k)
                fn(i + k, ia + k, ib);
        else if (stepB == 1)
            for (size_t k = 0; k < inner; ++k)
                fn(i + k, ia, ib + k);
        else
            for (size_t k = 0; k < inner; ++k)
                fn(i + k, ia, ib);
        for (size_t d = rank > 0 ? rank - 1 : 0; d-- > 0;) {
            ia += sa[d];
            ib += sb[d];
            if (++index[d] < static_cast<size_t>(out[d]))
                break;
            ia -= sa[d] * index[d];
            ib -= sb[d] * index[d];
            index[d] = 0;
        }
    }
}

// Output 0 takes the broadcast shape of inputs 0 and 1; refuses (as refuse does) shapes that do not broadcast.
bool broadcastOutput(cKernelContext& context, cNode& node, const char* kernel);

// output[i] = op(input[i]) for input 0 of element type T and output 0 of R, of one shape.
template <class T, class R = T, class Op> void mapElements(const cNode& node, cKernelContext& context, Op op)
{
    const T* x = static_cast<const T*>(node.input(context, 0)->data.raw);
    TfLiteTensor* output = node.output(context, 0);
    R* y = static_cast<R*>(output->data.raw);
    const size_t n = countOf(*output);
    for (size_t i = 0; i < n; ++i)
        y[i] = op(x[i]);
}

// out[i] = op(a[ia], b[ib]) over the broadcast, inputs of element type T, the output of R.
template <class T, class R, class Op>
void broadcastInto(const TfLiteTensor& a, const TfLiteTensor& b, TfLiteTensor& out, Op op)
{
    const T* x = static_cast<const T*>(a.data.raw);
    const T* y = static_cast<const T*>(b.data.raw);
    R* z = static_cast<R*>(out.data.raw);
    forEachBroadcast(dimsOf(out), dimsOf(a), dimsOf(b),
                     [&](size_t i, size_t ia, size_t ib) { z[i] = op(x[ia], y[ib]); });
}
} // namespace tflite
