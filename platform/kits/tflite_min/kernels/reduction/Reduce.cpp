// MEAN and SUM over integer axes, constant or computed (float32, int32, int64), REDUCE_MAX and REDUCE_MIN (float32 and
// every integer type), REDUCE_PROD (float32, int32, int64), REDUCE_ANY and REDUCE_ALL (bool); over int8 and int16
// (zero points 0; MEAN and SUM also uint8), MEAN and SUM rescale the centred sums, REDUCE_PROD rescales each step of
// the centred product, and REDUCE_MAX and REDUCE_MIN keep the extreme code as it is (input and output of one
// quantisation).

#include "platform/kits/tflite_min/ElementTypes.h"
#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

namespace tflite {
using namespace schema;

namespace {
// Per input dimension whether it is reduced; false when an axis is outside the rank.
bool reducedDimensions(const cKernelContext& context, const TfLiteTensor& input, const TfLiteTensor* axes,
                       std::vector<char>& reduced)
{
    std::vector<int64_t> values;
    if (!integerValues(context, axes, values))
        return false;
    reduced.assign(static_cast<size_t>(input.dims->size), 0);
    for (const int64_t value : values) {
        const int axis = normalisedAxis(value, reduced.size());
        if (axis < 0)
            return false;
        reduced[static_cast<size_t>(axis)] = 1;
    }
    return true;
}

bool keepDims(const cNode& node)
{
    const auto* options = node.op->builtin_options_as_ReducerOptions();
    return options != nullptr && options->keep_dims();
}

// The element types each reducer takes: the orderings compare any plain number (int8, uint8 and int16 as they
// are, so their quantisation must not differ between input and output), the product multiplies in the type
// (integers wrapping), the logical ones take bool.
bool reducerTakes(int code, TfLiteType type)
{
    switch (code) {
    case BuiltinOperator_REDUCE_MAX:
    case BuiltinOperator_REDUCE_MIN:
        return elementTypeAmong<float, int32_t, int64_t, int16_t, int8_t, uint8_t>(type);
    case BuiltinOperator_REDUCE_PROD:
    case BuiltinOperator_MEAN:
    case BuiltinOperator_SUM:
        return elementTypeAmong<float, int32_t, int64_t>(type);
    case BuiltinOperator_REDUCE_ANY:
    case BuiltinOperator_REDUCE_ALL:
        return type == kTfLiteBool;
    default:
        return type == kTfLiteFloat32;
    }
}

// The reducers with a value for nothing (a sum, product, any or all of no element); a mean, maximum or minimum of
// nothing has none.
bool reducesNothing(int code)
{
    return code == BuiltinOperator_SUM || code == BuiltinOperator_REDUCE_PROD || code == BuiltinOperator_REDUCE_ANY ||
           code == BuiltinOperator_REDUCE_ALL;
}

// Floats accumulate in double; every other type in itself.
template <class T> using tAccumulator = std::conditional_t<std::is_same_v<T, float>, double, T>;

// Folds every input element into the output element it reduces to, walking the input in order; then finish turns
// each accumulator and the count of elements it took into the output value.
template <class T, class A, class Fold, class Finish>
void reduce(cKernelContext& context, const cNode& node, A start, Fold fold, Finish finish)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    std::vector<char> reduced;
    reducedDimensions(context, *input, node.input(context, 1), reduced);
    const auto dims = dimsOf(*input);
    const size_t rank = dims.size();
    // Output stride of each input dimension, 0 for the reduced ones.
    std::vector<size_t> strides(rank, 0);
    size_t stride = 1;
    for (size_t d = rank; d-- > 0;)
        if (!reduced[d]) {
            strides[d] = stride;
            stride *= static_cast<size_t>(dims[d]);
        }
    const size_t outCount = countOf(*output);
    const size_t inCount = countOf(*input);
    std::vector<A> sums(outCount, start);
    std::vector<size_t> index(rank, 0);
    size_t at = 0;
    for (size_t i = 0; i < inCount; ++i) {
        sums[at] = fold(sums[at], static_cast<A>(elementAt<T>(input, i)));
        for (size_t d = rank; d-- > 0;) {
            at += strides[d];
            if (++index[d] < static_cast<size_t>(dims[d]))
                break;
            at -= strides[d] * index[d];
            index[d] = 0;
        }
    }
    const size_t taken = outCount > 0 ? inCount / outCount : 0;
    T* y = elementsOf<T>(output);
    for (size_t i = 0; i < outCount; ++i)
        y[i] = static_cast<T>(finish(sums[i], taken));
}

template <class T> T keptAsIs(T value, size_t)
{
    return value;
}

// The ordering reducers over every type they take, as the reference kernel folds: from minus infinity (plus for the
// minimum; an integer type's lowest or highest value), each element in turn replaces the running value unless that
// is strictly better, so a NaN replaces it and the next number replaces the NaN.
template <class Better> void reduceOrdered(cKernelContext& context, const cNode& node, bool largest)
{
    withElementType<float, int32_t, int64_t, int16_t, int8_t, uint8_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        using A = tAccumulator<T>;
        const A start =
            std::numeric_limits<T>::has_infinity
                ? (largest ? -std::numeric_limits<A>::infinity() : std::numeric_limits<A>::infinity())
                : static_cast<A>(largest ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max());
        reduce<T>(
            context, node, start, [](A held, A v) { return Better{}(held, v) ? held : v; }, keptAsIs<A>);
    });
}
} // namespace

bool prepareReduce(cKernelContext& context, cNode& node)
{
    const int code = node.kernel->code;
    const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(code));
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    if (input == nullptr || output == nullptr || input->type != output->type || !reducerTakes(code, input->type))
        return refuse(context, name,
                      input != nullptr && input->type == kTfLiteFloat32
                          ? "float32 tensors expected"
                          : "input and output of one supported type expected");
    if ((input->type == kTfLiteInt8 || input->type == kTfLiteUInt8 || input->type == kTfLiteInt16) &&
        (input->params.scale != output->params.scale || input->params.zero_point != output->params.zero_point))
        return refuse(context, name, "input and output quantisation differ");
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    std::vector<char> reduced;
    if (!reducedDimensions(context, *input, node.input(context, 1), reduced))
        return refuse(context, name, "integer axes within the rank expected");
    const auto in = dimsOf(*input);
    std::vector<int> dims;
    int64_t taken = 1;
    for (size_t d = 0; d < in.size(); ++d) {
        if (!reduced[d]) {
            dims.push_back(in[d]);
            continue;
        }
        taken *= in[d];
        if (keepDims(node))
            dims.push_back(1);
    }
    if (taken == 0 && elementCount(dims) > 0 && !reducesNothing(code))
        return refuse(context, name, "reduces an empty dimension");
    // An accumulator of at most 8 bytes per output element.
    if (!reserveMemory(context, name, {elementCount(dims), sizeof(int64_t)}))
        return false;
    context.setDims(node.outputs[0], std::move(dims));
    return true;
}

// An integer mean sums in int64 and divides toward zero, as the reference does.
void evalMean(cKernelContext& context, const cNode& node)
{
    withElementType<float, int32_t, int64_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        using A = std::conditional_t<std::is_same_v<T, float>, double, int64_t>;
        reduce<T>(context, node, A{0}, wrappingSum<A>, [](A sum, size_t n) { return sum / static_cast<A>(n); });
    });
}

void evalSum(cKernelContext& context, const cNode& node)
{
    withElementType<float, int32_t, int64_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        using A = tAccumulator<T>;
        reduce<T>(context, node, A{0}, wrappingSum<A>, keptAsIs<A>);
    });
}

void evalReduceMax(cKernelContext& context, const cNode& node)
{
    reduceOrdered<std::greater<>>(context, node, true);
}

void evalReduceMin(cKernelContext& context, const cNode& node)
{
    reduceOrdered<std::less<>>(context, node, false);
}

void evalReduceProd(cKernelContext& context, const cNode& node)
{
    withElementType<float, int32_t, int64_t>(node.input(context, 0)->type, [&](auto zero) {
        using T = decltype(zero);
        using A = tAccumulator<T>;
        // Integers wrap at the type's ends: the product taken modulo 2^64 keeps the low bits exact.
        reduce<T>(
            context, node, A{1},
            [](A product, A v) {
                if constexpr (std::is_integral_v<A>)
                    return static_cast<A>(static_cast<uint64_t>(product) * static_cast<uint64_t>(v));
                else
                    return product * v;
            },
            keptAsIs<A>);
    });
}

void evalReduceAny(cKernelContext& context, const cNode& node)
{
    reduce<bool>(
        context, node, false, [](bool any, bool v) { return any || v; }, keptAsIs<bool>);
}

void evalReduceAll(cKernelContext& context, const cNode& node)
{
    reduce<bool>(
        context, node, true, [](bool all, bool v) { return all && v; }, keptAsIs<bool>);
}

// ---- The quantised forms.

namespace {
// ---- MEAN and SUM over int8: the centred sum scaled by input scale / output scale (then, for MEAN, divided by the
// count with rounding half away from zero); REDUCE_MAX: the largest code; REDUCE_PROD: each product of the centred
// codes scaled by input scale / output scale^(1/count), so that count scalings give input scale^count / output
// scale without the accumulator overflowing.

struct cMeanPlan
{
    std::vector<char> reduced; // per input dimension
    std::vector<int> outDims;
    size_t count = 1; // elements per output
    q::cMultiplier multiplier;
};

bool meanPlan(cKernelContext& context, const cNode& node, cMeanPlan& plan)
{
    const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
    const TfLiteTensor* input = node.input(context, 0);
    const TfLiteTensor* output = node.output(context, 0);
    std::vector<int64_t> axes;
    if (!integerValues(context, node.input(context, 1), axes))
        return refuse(context, name, "integer axes expected");
    if (input->type == kTfLiteUInt8) {
        if (!quantisedUint8(input) || !quantisedUint8(output))
            return refuse(context, name, "uint8 input and output with one scale and zero point expected");
    } else if (input->type == kTfLiteInt16) {
        if (!quantisedInt16(input) || !quantisedInt16(output))
            return refuse(context, name, "int16 input and output with one scale and zero point 0 expected");
    } else if (!quantisedInt8(input) || output == nullptr || !quantisedInt8(output)) {
        return refuse(context, name, "int8 input and output with one scale and zero point expected");
    }
    const auto in = dimsOf(*input);
    plan.reduced.assign(in.size(), 0);
    for (const int64_t a : axes) {
        const int axis = normalisedAxis(a, in.size());
        if (axis < 0)
            return refuse(context, name, "axis outside the rank");
        plan.reduced[static_cast<size_t>(axis)] = 1;
    }
    const auto* o = node.op->builtin_options_as_ReducerOptions();
    const bool keep = o != nullptr && o->keep_dims();
    plan.outDims.clear();
    plan.count = 1;
    for (size_t i = 0; i < in.size(); ++i) {
        if (plan.reduced[i])
            plan.count *= static_cast<size_t>(in[i]);
        if (!plan.reduced[i])
            plan.outDims.push_back(in[i]);
        else if (keep)
            plan.outDims.push_back(1);
    }
    if (node.kernel->code == BuiltinOperator_REDUCE_MAX) {
        if (plan.count == 0 && elementCount(plan.outDims) > 0)
            return refuse(context, name, "reduces an empty dimension");
        // The largest code is the output's code only on the input's own scale; the reference rescales nothing.
        if (input->params.scale != output->params.scale || input->params.zero_point != output->params.zero_point)
            return refuse(context, name, "int8 output of the input's scale and zero point expected");
    }
    if (node.kernel->code == BuiltinOperator_REDUCE_PROD) {
        // The step is a root of the count's order: a product over an empty reduced dimension has none (the
        // reference's run fails over an empty input), while an empty output has nothing to scale and stays empty.
        if (elementCount(plan.outDims) == 0)
            return true;
        if (plan.count == 0)
            return refuse(context, name, "reduces an empty dimension");
        const double step = static_cast<double>(input->params.scale) /
                            std::pow(static_cast<double>(output->params.scale), 1.0 / static_cast<double>(plan.count));
        // The wide scaling shifts left by at most 7 bits.
        if (!usableMultiplier(step, plan.multiplier) || plan.multiplier.shift > 7)
            return refuse(context, name, "input and output scales give no usable multiplier");
        return true;
    }
    if (!usableMultiplier(static_cast<double>(input->params.scale) / static_cast<double>(output->params.scale),
                          plan.multiplier))
        return refuse(context, name, "input and output scales give no usable multiplier");
    return true;
}

bool prepareReduceQuantized(cKernelContext& context, cNode& node)
{
    const int code = node.kernel->code;
    // REDUCE_MAX compares codes, which the plain form does for every integer type. uint8 has MEAN's and SUM's forms
    // (REDUCE_PROD's reference takes no uint8); int16 those of MEAN, SUM and REDUCE_PROD.
    const bool uint8Form = uint8Input(context, node) && (code == BuiltinOperator_MEAN || code == BuiltinOperator_SUM);
    if ((!int8At0(context, node) && !uint8Form && !int16Input(context, node)) || code == BuiltinOperator_REDUCE_MAX)
        return plain(context, node, prepareReduce);
    if (const eValues v = valuesForShapes(context, node, {1}, "MEAN"); v != eValues::kReadable)
        return v == eValues::kDeferred;
    cMeanPlan plan;
    if (!meanPlan(context, node, plan) ||
        !reserveMemory(context, "MEAN", {elementCount(plan.outDims), sizeof(int64_t)}))
        return false;
    context.setDims(node.outputs[0], plan.outDims);
    return true;
}

// Folds every input code into the accumulator of the output element it reduces to, walking the input in order.
template <class A, class Fold>
std::vector<A> foldCodes(const TfLiteTensor& input, const cMeanPlan& plan, size_t outCount, A start, Fold fold)
{
    const auto in = dimsOf(input);
    std::vector<A> acc(outCount, start);
    // The output index drops the reduced dimensions.
    const size_t n = countOf(input);
    const size_t rank = in.size();
    std::vector<size_t> outStride(rank, 0);
    for (size_t i = rank, s = 1; i-- > 0;)
        if (!plan.reduced[i]) {
            outStride[i] = s;
            s *= static_cast<size_t>(in[i]);
        }
    std::vector<int> index(rank, 0);
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t code = input.type == kTfLiteUInt8   ? int32_t{input.data.uint8[i]}
                             : input.type == kTfLiteInt16 ? int32_t{input.data.i16[i]}
                                                          : int32_t{input.data.int8[i]};
        acc[o] = fold(acc[o], code);
        for (size_t d = rank; d-- > 0;) {
            o += outStride[d];
            if (++index[d] < in[d])
                break;
            o -= outStride[d] * static_cast<size_t>(index[d]);
            index[d] = 0;
        }
    }
    return acc;
}

// A scaled value moved to the output's zero point and held within its type's codes.
void writeReducedCode(TfLiteTensor& output, size_t i, int32_t scaled)
{
    const int32_t code =
        std::clamp(q::wrappingAdd(scaled, output.params.zero_point), lowestOf(output.type), highestOf(output.type));
    if (output.type == kTfLiteUInt8)
        output.data.uint8[i] = static_cast<uint8_t>(code);
    else if (output.type == kTfLiteInt16)
        output.data.i16[i] = static_cast<int16_t>(code);
    else
        output.data.int8[i] = static_cast<int8_t>(code);
}

void evalReduceQuantized(cKernelContext& context, const cNode& node)
{
    cMeanPlan plan;
    meanPlan(context, node, plan);
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    const size_t outCount = countOf(*output);
    if (node.kernel->code == BuiltinOperator_REDUCE_MAX) {
        const auto tops =
            foldCodes(*input, plan, outCount, int32_t{-128}, [](int32_t a, int32_t v) { return std::max(a, v); });
        for (size_t i = 0; i < outCount; ++i)
            output->data.int8[i] = static_cast<int8_t>(tops[i]);
        return;
    }
    const int32_t zeroIn = input->params.zero_point;
    if (node.kernel->code == BuiltinOperator_REDUCE_PROD) {
        // The first code of each output starts its product unscaled; none is past int32.
        constexpr int64_t none = std::numeric_limits<int64_t>::min();
        const auto products = foldCodes(*input, plan, outCount, none, [&](int64_t a, int32_t v) -> int64_t {
            return a == none ? v - zeroIn : q::multiplyByQuantizedMultiplierWide(a * (v - zeroIn), plan.multiplier);
        });
        for (size_t i = 0; i < outCount; ++i) {
            const int32_t scaled = q::multiplyByQuantizedMultiplierWide(products[i], plan.multiplier);
            writeReducedCode(*output, i, scaled);
        }
        return;
    }
    const auto sums = foldCodes(*input, plan, outCount, int32_t{0},
                                [zeroIn](int32_t a, int32_t v) { return q::wrappingAdd(a, v - zeroIn); });
    const bool mean = node.kernel->code == BuiltinOperator_MEAN;
    const auto count = static_cast<int32_t>(std::min<size_t>(plan.count, std::numeric_limits<int32_t>::max()));
    for (size_t i = 0; i < outCount; ++i) {
        int32_t acc = q::multiplyByQuantizedMultiplier(sums[i], plan.multiplier);
        if (mean && count > 0)
            acc = acc > 0 ? static_cast<int32_t>((int64_t{acc} + count / 2) / count)
                          : static_cast<int32_t>((int64_t{acc} - count / 2) / count);
        writeReducedCode(*output, i, acc);
    }
}

} // namespace

DRAVEL_TFLITE_QUANTISED(prepareReduceAny, prepareReduceQuantized, evalReduceQuantized)
} // namespace tflite
