#include "platform/kits/tflite_min/TypeRules.h"

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "schema_generated.h"

#include <array>

namespace tflite {
using namespace schema;

// A named namespace: the kit's files are compiled in batches, where short names of two files' anonymous namespaces
// would meet.
namespace typeRules {
constexpr tSlots kIn0 = inputSlot(0), kIn1 = inputSlot(1), kIn2 = inputSlot(2), kIn3 = inputSlot(3),
                 kIn4 = inputSlot(4), kIn5 = inputSlot(5);
constexpr tSlots kOut1 = outputSlot(1), kOut2 = outputSlot(2);
constexpr tSlots kOut0 = outputSlot(0);

constexpr tTypes kF32 = typeSet({kTfLiteFloat32});
constexpr tTypes kBool = typeSet({kTfLiteBool});
constexpr tTypes kI32 = typeSet({kTfLiteInt32});
// What the data movement copies by element size.
constexpr tTypes kMovable =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteBool});
constexpr tTypes kFloatInt32 = typeSet({kTfLiteFloat32, kTfLiteInt32});
constexpr tTypes kFloatInt32Int64 = kFloatInt32 | typeSet({kTfLiteInt64});
constexpr tTypes kFloatOrInteger =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8});
// int8 and uint8 comparisons rescale their inputs first (the prepare checks their quantisation).
constexpr tTypes kOrdered = typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8});
constexpr tTypes kEquality = kOrdered | typeSet({kTfLiteBool, kTfLiteInt16});
// LESS and GREATER_EQUAL also order int16 codes as they are.
constexpr tTypes kOrdered16 = kOrdered | typeSet({kTfLiteInt16});

// Input 0 and output 0 of one type among types.
constexpr cTypeCheck sameInOut(tTypes types, const char* why)
{
    return {kIn0 | kOut0, 0, types, true, why};
}

constexpr cTypeCheck allOf(tSlots slots, tTypes types, const char* why, tSlots optional = 0)
{
    return {slots, optional, types, false, why};
}

constexpr const char* kFloats = "float32 tensors expected";
constexpr const char* kOneSupportedType = "input and output of one supported type expected";
constexpr const char* kBroadcastTypes = "inputs and output of one supported type expected";
constexpr const char* kBinaryTypes = "float32 tensors, or integer ones of a type the operator takes, expected";
constexpr const char* kComparisonTypes = "inputs of one supported type and a bool output expected";
constexpr const char* kSelectTypes = "bool condition and values and output of one supported type expected";
constexpr const char* kLastAxis = "a float32 tensor of rank 1 or more expected";
constexpr const char* kUniqueTypes =
    "a float32, int32, int64, int16, int8 or uint8 input, an output of its type and int32 or int64 indices expected";
constexpr const char* kSuppressionTypes = "float32 boxes, scores and thresholds, an int32 max_output_size and int32 "
                                          "indices and count (and float32 scores) expected";
constexpr const char* kSparseLookupTypes =
    "int32 ids, indices and dense shape, float32 weights and table and a float32 output expected";
constexpr const char* kWhereTypes = "a bool, float32, int32, int64, int8 or uint8 input and an int64 output expected";

// The float32 form of a weighted operator: image or rows, weights, an optional bias and the output.
constexpr cTypeCheck weighted(tSlots input, tSlots weights, tSlots bias)
{
    return allOf(input | weights | bias | kOut0, kF32, kFloats, bias);
}

constexpr cTypeCheck broadcast(tTypes types, const char* why)
{
    return {kIn0 | kIn1 | kOut0, 0, types, true, why};
}

// The StableHLO operators take the unsigned 32- and 64-bit integers as well.
constexpr tTypes kStablehloElements = kMovable | typeSet({kTfLiteUInt32, kTfLiteUInt64});
constexpr tTypes kStablehloIntegers = typeSet(
    {kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8, kTfLiteUInt32, kTfLiteUInt64, kTfLiteBool});
constexpr const char* kOperandTypes = "operands and result of one supported type expected";
constexpr const char* kPaddedTypes = "an operand, a padding value and a result of one type expected";
constexpr const char* kScatterTypes = "an operand, updates and output of one type and integer indices expected";
constexpr tTypes kReducibleWindow =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8, kTfLiteBool});
constexpr const char* kWindowTypes = "an input, an init value and an output of one type (and int64 window "
                                     "parameters) expected";
constexpr const char* kRngTypes = "a uint64 state and next state and an int32, int64, uint32 or uint64 output expected";

constexpr cTypeCheck kPadded = sameInOut(kMovable, "input and output of one type and integer paddings expected");
constexpr cTypeCheck kPadValue = {kIn0 | kIn2, kIn2, kAnyType, true, "one pad value of the input's type expected"};

constexpr cTypeRule kRules[] = {
    // kernels/dense/
    {BuiltinOperator_FULLY_CONNECTED, nullptr, quantisedHybridOr16, {weighted(kIn0, kIn1, kIn2)}},
    // kernels/convolution/, kernels/pooling/
    {BuiltinOperator_CONV_2D, nullptr, quantisedHybridOr16, {weighted(kIn0, kIn1, kIn2)}},
    {BuiltinOperator_DEPTHWISE_CONV_2D, nullptr, quantisedHybridOr16, {weighted(kIn0, kIn1, kIn2)}},
    {BuiltinOperator_TRANSPOSE_CONV, nullptr, quantisedOr16At2, {weighted(kIn2, kIn1, kIn3)}},
    {BuiltinOperator_AVERAGE_POOL_2D,
     "pool",
     quantisedOr16At0,
     {allOf(kIn0 | kOut0, kF32, "float32 images of rank 4 expected")}},
    {BuiltinOperator_MAX_POOL_2D,
     "pool",
     quantisedOr16At0,
     {allOf(kIn0 | kOut0, kF32, "float32 images of rank 4 expected")}},
    {BuiltinOperator_L2_POOL_2D, "pool", nullptr, {allOf(kIn0 | kOut0, kF32, "float32 images of rank 4 expected")}},
    // kernels/image/
    {BuiltinOperator_NON_MAX_SUPPRESSION_V4,
     nullptr,
     nullptr,
     {allOf(kIn0 | kIn1 | kIn3 | kIn4, kF32, kSuppressionTypes), allOf(kIn2 | kOut0 | kOut1, kI32, kSuppressionTypes)}},
    {BuiltinOperator_NON_MAX_SUPPRESSION_V5,
     nullptr,
     nullptr,
     {allOf(kIn0 | kIn1 | kIn3 | kIn4 | kIn5 | kOut1, kF32, kSuppressionTypes),
      allOf(kIn2 | kOut0 | kOut2, kI32, kSuppressionTypes)}},
    // kernels/reduction/
    {BuiltinOperator_MEAN, nullptr, quantisedOr16At0, {sameInOut(kFloatInt32Int64, kOneSupportedType)}},
    {BuiltinOperator_SUM, nullptr, quantisedOr16At0, {sameInOut(kFloatInt32Int64, kOneSupportedType)}},
    // kernels/spectral/
    {BuiltinOperator_RFFT2D,
     nullptr,
     nullptr,
     {allOf(kIn0, kF32, "a float32 input of rank 2 or more and a complex64 output expected"),
      allOf(kOut0, typeSet({kTfLiteComplex64}), "a float32 input of rank 2 or more and a complex64 output expected")}},
    {BuiltinOperator_COMPLEX_ABS,
     nullptr,
     nullptr,
     {allOf(kIn0, typeSet({kTfLiteComplex64}), "a complex64 input and a float32 output expected"),
      allOf(kOut0, kF32, "a complex64 input and a float32 output expected")}},
    // kernels/elementwise/
    {BuiltinOperator_ADD, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32Int64, kBinaryTypes)}},
    {BuiltinOperator_SUB, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32Int64, kBinaryTypes)}},
    {BuiltinOperator_MUL, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32Int64, kBinaryTypes)}},
    {BuiltinOperator_DIV, "element-wise operator", uint8At0Or1, {broadcast(kFloatInt32, kBinaryTypes)}},
    {BuiltinOperator_MAXIMUM, "element-wise operator", nullptr, {broadcast(kFloatOrInteger, kBinaryTypes)}},
    {BuiltinOperator_MINIMUM, "element-wise operator", nullptr, {broadcast(kFloatOrInteger, kBinaryTypes)}},
    {BuiltinOperator_POW, "element-wise operator", nullptr, {broadcast(kFloatInt32, kBinaryTypes)}},
    {BuiltinOperator_RELU, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_RELU6, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LOGISTIC, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_TANH, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_EXP, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LOG, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_SQRT, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_RSQRT, "function", int8Or16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_SQUARE, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_HARD_SWISH, "function", quantisedAt0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LEAKY_RELU, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    // ABS takes int32 and int16 and NEG int32 and int64 as they are.
    {BuiltinOperator_ABS,
     nullptr,
     int8At0,
     {sameInOut(typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt16}), "float32, int32 or int16 tensors expected")}},
    {BuiltinOperator_NEG, nullptr, nullptr, {sameInOut(kFloatInt32Int64, "float32, int32 or int64 tensors expected")}},
    {BuiltinOperator_SOFTMAX, nullptr, quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kLastAxis)}},
    {BuiltinOperator_LOG_SOFTMAX, "normalisation", quantisedAt0, {allOf(kIn0 | kOut0, kF32, kLastAxis)}},
    {BuiltinOperator_L2_NORMALIZATION, "normalisation", quantisedAt0, {allOf(kIn0 | kOut0, kF32, kLastAxis)}},
    {BuiltinOperator_FLOOR, "function", nullptr, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_CEIL, "function", nullptr, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_ROUND, "function", nullptr, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_SIN, "function", nullptr, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_COS, "function", nullptr, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_ELU, "function", int8At0, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_RELU_N1_TO_1, "function", quantisedAt0, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_RELU_0_TO_1, "function", quantisedAt0, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_SIGN, nullptr, nullptr, {sameInOut(typeSet({kTfLiteFloat32, kTfLiteInt32}), kOneSupportedType)}},
    {BuiltinOperator_SQUARED_DIFFERENCE,
     nullptr,
     int8At0Or1,
     {broadcast(typeSet({kTfLiteFloat32, kTfLiteInt32}), kBroadcastTypes)}},
    {BuiltinOperator_FLOOR_DIV,
     nullptr,
     nullptr,
     {broadcast(typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt16, kTfLiteInt8}), kBroadcastTypes)}},
    {BuiltinOperator_FLOOR_MOD,
     nullptr,
     nullptr,
     {broadcast(typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8}), kBroadcastTypes)}},
    // kernels/logic/
    {BuiltinOperator_EQUAL,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kEquality, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_NOT_EQUAL,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kEquality, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_LESS,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kOrdered16, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_LESS_EQUAL,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kOrdered, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_GREATER,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kOrdered, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_GREATER_EQUAL,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kOrdered16, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_LOGICAL_AND, "logical operator", nullptr, {allOf(kIn0 | kIn1 | kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_LOGICAL_OR, "logical operator", nullptr, {allOf(kIn0 | kIn1 | kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_LOGICAL_NOT, nullptr, nullptr, {allOf(kIn0 | kOut0, kBool, "bool input and output expected")}},
    {BuiltinOperator_SELECT,
     nullptr,
     nullptr,
     {allOf(kIn0, kBool, kSelectTypes), {kIn1 | kIn2 | kOut0, 0, kMovable, true, kSelectTypes}}},
    {BuiltinOperator_SELECT_V2,
     nullptr,
     nullptr,
     {allOf(kIn0, kBool, kSelectTypes), {kIn1 | kIn2 | kOut0, 0, kMovable, true, kSelectTypes}}},
    // kernels/shape/
    {BuiltinOperator_RESHAPE, nullptr, nullptr, {sameInOut(kAnyType, "input and output of one type expected")}},
    {BuiltinOperator_DENSIFY,
     nullptr,
     nullptr,
     {sameInOut(typeSet({kTfLiteFloat32, kTfLiteInt8, kTfLiteFloat16}),
                "a float32, int8 or float16 input and an output of its type expected")}},
    {BuiltinOperator_CONCATENATION,
     nullptr,
     quantisedConcatenation,
     {{kIn0 | kEveryInput | kOut0, 0,
       typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteUInt8, kTfLiteInt16, kTfLiteBool}), true,
       kBroadcastTypes}}},
    {BuiltinOperator_SQUEEZE, nullptr, nullptr, {sameInOut(kMovable, "input and output of one type expected")}},
    {BuiltinOperator_EXPAND_DIMS, nullptr, nullptr, {sameInOut(kMovable, "input and output of one type expected")}},
    {BuiltinOperator_TRANSPOSE,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and an integer permutation expected")}},
    {BuiltinOperator_PAD, nullptr, nullptr, {kPadded, kPadValue}},
    {BuiltinOperator_PADV2, "PAD", nullptr, {kPadded, kPadValue}}, // PAD's prepare
    {BuiltinOperator_SLICE,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer begin and size expected")}},
    {BuiltinOperator_STRIDED_SLICE,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer begin, end and strides expected")}},
    {BuiltinOperator_GATHER,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer indices expected"),
      allOf(kIn1, typeSet({kTfLiteInt32, kTfLiteInt64}), "input and output of one type and integer indices expected")}},
    {BuiltinOperator_PACK,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "inputs and output of one type expected"),
      {kEveryInput, 0, kAnyType, true, "inputs of one type and shape expected"}}},
    {BuiltinOperator_UNPACK,
     nullptr,
     nullptr,
     {{kIn0 | kEveryOutput, 0, kMovable, true, "input and outputs of one type expected"}}},
    {BuiltinOperator_SPLIT_V,
     nullptr,
     nullptr,
     {{kIn0 | kEveryOutput, 0, kMovable, true, "input and outputs of one type expected"}}},
    {BuiltinOperator_TILE,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer multiples expected")}},
    {BuiltinOperator_EMBEDDING_LOOKUP_SPARSE,
     nullptr,
     nullptr,
     {allOf(kIn0 | kIn1 | kIn2, kI32, kSparseLookupTypes), allOf(kIn3 | kIn4 | kOut0, kF32, kSparseLookupTypes)}},
    // kernels/indices/
    {BuiltinOperator_UNIQUE,
     nullptr,
     nullptr,
     {{kIn0 | kOut0, 0, kFloatOrInteger, true, kUniqueTypes},
      allOf(outputSlot(1), typeSet({kTfLiteInt32, kTfLiteInt64}), kUniqueTypes)}},
    {BuiltinOperator_WHERE,
     nullptr,
     nullptr,
     {allOf(kIn0, typeSet({kTfLiteBool, kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8}),
            kWhereTypes),
      allOf(kOut0, typeSet({kTfLiteInt64}), kWhereTypes)}},
    // kernels/quantisation/
    {BuiltinOperator_DEQUANTIZE,
     nullptr,
     integerAt0,
     {allOf(kIn0, typeSet({kTfLiteFloat16}), "a float16 input and a float32 output expected"),
      allOf(kOut0, kF32, "a float16 input and a float32 output expected")}},
    // kernels/stablehlo/
    {BuiltinOperator_STABLEHLO_ADD, nullptr, nullptr, {broadcast(kStablehloElements, kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_MULTIPLY, nullptr, nullptr, {broadcast(kStablehloElements, kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_MAXIMUM, nullptr, nullptr, {broadcast(kStablehloElements, kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_MINIMUM, nullptr, nullptr, {broadcast(kStablehloElements, kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_AND, nullptr, nullptr, {broadcast(kStablehloIntegers, kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_SHIFT_LEFT,
     nullptr,
     nullptr,
     {broadcast(typeSet({kTfLiteInt32, kTfLiteInt16, kTfLiteInt8}), kOperandTypes)}},
    {BuiltinOperator_STABLEHLO_PAD,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kOut0, 0, kStablehloElements, true, kPaddedTypes}}},
    {BuiltinOperator_DILATE,
     nullptr,
     nullptr,
     {{kIn0 | kIn2 | kOut0, 0, kStablehloElements, true, kPaddedTypes},
      allOf(kIn1, typeSet({kTfLiteInt32}), "int32 dilations expected")}},
    {BuiltinOperator_STABLEHLO_GATHER,
     nullptr,
     nullptr,
     {sameInOut(kStablehloElements, "an operand and output of one type and integer start indices expected"),
      allOf(kIn1, typeSet({kTfLiteInt32, kTfLiteInt64}),
            "an operand and output of one type and integer start indices expected")}},
    {BuiltinOperator_STABLEHLO_SCATTER,
     nullptr,
     nullptr,
     {{kIn0 | kIn2 | kOut0, 0, kStablehloElements, true, kScatterTypes},
      allOf(kIn1, typeSet({kTfLiteInt32, kTfLiteInt64}), kScatterTypes)}},
    {BuiltinOperator_STABLEHLO_REDUCE_WINDOW,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kOut0, 0, kReducibleWindow, true, kWindowTypes}}},
    {BuiltinOperator_REDUCE_WINDOW,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kOut0, 0, kReducibleWindow, true, kWindowTypes},
      allOf(kIn2 | kIn3 | inputSlot(4), typeSet({kTfLiteInt64}), kWindowTypes)}},
    {BuiltinOperator_STABLEHLO_RNG_BIT_GENERATOR,
     nullptr,
     nullptr,
     {allOf(kIn0 | kOut0, typeSet({kTfLiteUInt64}), kRngTypes),
      allOf(outputSlot(1), typeSet({kTfLiteInt32, kTfLiteInt64, kTfLiteUInt32, kTfLiteUInt64}), kRngTypes)}},
};

bool passes(cKernelContext& context, const cNode& node, const cTypeCheck& check)
{
    bool seen = false;
    TfLiteType first = kTfLiteNoType;
    const auto accepts = [&](const TfLiteTensor* t, bool optional) {
        if (t == nullptr)
            return optional;
        if (static_cast<int>(t->type) < 0 || static_cast<int>(t->type) >= 32 ||
            (check.types & (tTypes{1} << t->type)) == 0)
            return false;
        if (check.same && seen && t->type != first)
            return false;
        seen = true;
        first = t->type;
        return true;
    };
    for (int i = 0; i < kSlotInputs; ++i) {
        const auto at = static_cast<size_t>(i);
        if ((check.slots & inputSlot(i)) != 0 &&
            !accepts(node.input(context, at), (check.optional & inputSlot(i)) != 0))
            return false;
        if ((check.slots & outputSlot(i)) != 0 &&
            !accepts(node.output(context, at), (check.optional & outputSlot(i)) != 0))
            return false;
    }
    if ((check.slots & kEveryInput) != 0)
        for (size_t i = 0; i < node.inputs.size(); ++i)
            if (!accepts(node.input(context, i), false))
                return false;
    if ((check.slots & kEveryOutput) != 0)
        for (size_t i = 0; i < node.outputs.size(); ++i)
            if (!accepts(node.output(context, i), false))
                return false;
    return true;
}

// The rule of an operator; null when it has none.
const cTypeRule* ruleOf(int code)
{
    // Indexed by code once: the interpreter asks for every node at each allocation.
    static const auto index = [] {
        std::array<const cTypeRule*, BuiltinOperator_MAX + 1> byCode{};
        for (const cTypeRule& rule : kRules)
            byCode[static_cast<size_t>(rule.code)] = &rule;
        return byCode;
    }();
    return code >= 0 && code <= BuiltinOperator_MAX ? index[static_cast<size_t>(code)] : nullptr;
}
} // namespace typeRules

const char* kernelName(const cNode& node)
{
    const cTypeRule* rule = typeRules::ruleOf(node.kernel->code);
    return rule != nullptr && rule->kernel != nullptr
               ? rule->kernel
               : EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
}

bool typesAccepted(cKernelContext& context, const cNode& node)
{
    const cTypeRule* rule = typeRules::ruleOf(node.kernel->code);
    if (rule == nullptr || (rule->quantised != nullptr && rule->quantised(context, node)))
        return true;
    const char* kernel = kernelName(node);
    for (const cTypeCheck& check : rule->checks)
        if (check.slots != 0 && !typeRules::passes(context, node, check))
            return refuse(context, kernel, check.why);
    return true;
}
} // namespace tflite
