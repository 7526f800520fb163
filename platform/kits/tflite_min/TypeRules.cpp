/*
 * Decides whether a node's tensors have element types that its operator takes, and picks the
 * message when they do not. The knowledge lies in a compile-time table with one row per operator:
 * a name for messages, a predicate for quantised or other special forms, and checks in order.
 * typesAccepted finds the row by the kernel's code, accepts the node outright when there is no row
 * or the predicate claims it, and otherwise runs the checks until one fails and its text is
 * reported. The sets of slots and types are bit masks, so each test is an AND. The one thing built
 * at run time is the index from code to row, made on first use and only read afterwards.
 */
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
// A slot is a bit for an operand's position in the node, and a check covers the slots joined with
// |: kIn2 | kOut0 means the third input and the first output. passes tests the bits with the same
// inputSlot and outputSlot, so both sides agree on the numbering.
constexpr tSlots kIn0 = inputSlot(0), kIn1 = inputSlot(1), kIn2 = inputSlot(2), kIn3 = inputSlot(3),
                 kIn4 = inputSlot(4), kIn5 = inputSlot(5);
// Outputs past the first often have a type of their own. TOPK_V2 holds output 1 to int32 whatever
// its values are, and NON_MAX_SUPPRESSION_V5 wants float32 at output 1 but int32 at outputs 0 and
// 2.
constexpr tSlots kOut1 = outputSlot(1), kOut2 = outputSlot(2);
constexpr tSlots kOut0 = outputSlot(0);

// A type set has the bit numbered by each TfLiteType it holds: float32 is 1 and gives the value 2,
// int32 is 2 and gives 4, bool is 6 and gives 64. Sets are joined with |, cut with & and reduced
// with & ~.
constexpr tTypes kF32 = typeSet({kTfLiteFloat32});
constexpr tTypes kBool = typeSet({kTfLiteBool});
constexpr tTypes kI32 = typeSet({kTfLiteInt32});
// What the data movement copies by element size.
constexpr tTypes kMovable =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteBool});
// The moves the reference also runs over uint32, and those the older runtime runs over float16.
constexpr tTypes kMovableU32 = kMovable | typeSet({kTfLiteUInt32});
// Kept apart from kMovableU32 so that an operator takes only the extra type its row names:
// EXPAND_DIMS and BROADCAST_TO take float16 but no uint32, TRANSPOSE uint32 but no float16, and
// SQUEEZE joins both sets and adds complex64.
constexpr tTypes kMovableF16 = kMovable | typeSet({kTfLiteFloat16});
// Without int64: an int64 POW is refused, while ADD takes int64 through the wider set below.
constexpr tTypes kFloatInt32 = typeSet({kTfLiteFloat32, kTfLiteInt32});
constexpr tTypes kFloatInt32Int64 = kFloatInt32 | typeSet({kTfLiteInt64});
// Holds the same six types as kMovableNoBool, but is spelled out: a type added to kMovable reaches
// the copying operators and not those that order or compute, such as MAXIMUM and TOPK_V2. ONE_HOT
// adds bool to it.
constexpr tTypes kFloatOrInteger =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8});
// int8 and uint8 comparisons rescale their inputs first (the prepare checks their quantisation).
constexpr tTypes kOrdered = typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8});
// Bool can be compared for equality only, so EQUAL takes two bool tensors and LESS, through
// kOrdered16, refuses them.
constexpr tTypes kEquality = kOrdered | typeSet({kTfLiteBool, kTfLiteInt16});
// The ordering comparisons also order int16 codes as they are.
constexpr tTypes kOrdered16 = kOrdered | typeSet({kTfLiteInt16});
// For operands that hold positions, lengths or shapes. GATHER and GATHER_ND widen it by int16 in
// their own rows, for their indices alone.
constexpr tTypes kIndexTypes = typeSet({kTfLiteInt32, kTfLiteInt64});
// Clearing a bit takes a type out of a set. REVERSE_SEQUENCE clears int8 as well, which leaves
// float32, int32, int64, uint8 and int16.
constexpr tTypes kMovableNoBool = kMovable & ~kBool;
// CAST and BITCAST take float16 and uint32 besides the plain types.
constexpr tTypes kCastable = kMovableU32 | typeSet({kTfLiteFloat16});
// A handle is tested on its own, and no set for values includes it. ASSIGN_VARIABLE takes
// ~kResource for its value, so a handle cannot itself be stored in a variable.
constexpr tTypes kResource = typeSet({kTfLiteResource});
constexpr tTypes kQuantisedIntegers = typeSet({kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16});
// Has no int32, which RESIZE_NEAREST_NEIGHBOR adds in its row while RESIZE_BILINEAR refuses it.
constexpr tTypes kImageTypes = typeSet({kTfLiteFloat32, kTfLiteUInt8, kTfLiteInt8, kTfLiteInt16});
// The rows of SEGMENT_SUM and of the four UNSORTED_SEGMENT operators take their data types from
// here, so a type added here needs support in all five kernels.
constexpr tTypes kSegmentTypes = kFloatInt32;
// kMovable without int16: SCATTER_ND and SPARSE_TO_DENSE refuse int16 values though the plain
// copies take them.
constexpr tTypes kScatterValues =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8, kTfLiteBool});

// Input 0 and output 0 of one type among types.
constexpr cTypeCheck sameInOut(tTypes types, const char* why)
{
    // The fields in order: the slots tested, those of them that may be absent, the accepted types,
    // whether the slots must share one type, and the text of the refusal. Because of the true, a
    // float32 input with an int32 output fails even where types holds both.
    return {kIn0 | kOut0, 0, types, true, why};
}

// Each slot is tested by itself, so the tensors may differ in type: CAST goes from int8 to float32
// through this form. An absent tensor fails unless its slot is in optional, which names slots
// already in slots and adds none.
constexpr cTypeCheck allOf(tSlots slots, tTypes types, const char* why, tSlots optional = 0)
{
    return {slots, optional, types, false, why};
}

// Texts shared by several rows or checks, so a change of wording reaches each of them. They may
// also word ranks, shapes or counts, but passes compares element types alone: such a condition
// holds only where other code tests it.
constexpr const char* kFloats = "float32 tensors expected";
constexpr const char* kOneSupportedType = "input and output of one supported type expected";
constexpr const char* kBroadcastTypes = "inputs and output of one supported type expected";
// Serves rows with different sets, hence its loose wording: POW takes int32 as its one integer
// type, ADD also int64, and MAXIMUM the 8- and 16-bit ones too.
constexpr const char* kBinaryTypes = "float32 tensors, or integer ones of a type the operator takes, expected";
// The comparisons use it for two checks, one that the inputs agree and one that the output is
// bool. A single check for one shared type would refuse float32 inputs with their bool output.
constexpr const char* kComparisonTypes = "inputs of one supported type and a bool output expected";
// The condition has a check apart from the values and the output, which have to agree with one
// another but not with the bool condition.
constexpr const char* kSelectTypes = "bool condition and values and output of one supported type expected";
constexpr const char* kLastAxis = "a float32 tensor of rank 1 or more expected";
// Spells out kFloatOrInteger, as kWhereTypes does the set in WHERE's row and kCastTypes does
// kCastable. Nothing ties a text to its set, so a type added to the set has to be added to the
// text by hand.
constexpr const char* kUniqueTypes =
    "a float32, int32, int64, int16, int8 or uint8 input, an output of its type and int32 or int64 indices expected";
// Both NON_MAX_SUPPRESSION rows use it for both of their checks. The part in brackets applies to
// V5, whose output 1 is held to float32; V4's output 1 is held to int32.
constexpr const char* kSuppressionTypes = "float32 boxes, scores and thresholds, an int32 max_output_size and int32 "
                                          "indices and count (and float32 scores) expected";
// The operator's int32 inputs 0 to 2 and its float32 inputs 3 and 4 and output are two checks with
// this one text, so the message is the same whichever tensor is wrong.
constexpr const char* kSparseLookupTypes =
    "int32 ids, indices and dense shape, float32 weights and table and a float32 output expected";
constexpr const char* kWhereTypes =
    "a bool, float32, int32, int64, int8, uint8 or uint32 input and an int64 output expected";

// The float32 form of a weighted operator: image or rows, weights, an optional bias and the output.
constexpr cTypeCheck weighted(tSlots input, tSlots weights, tSlots bias)
{
    // The bias goes in twice, as a tested slot and as an optional one: a missing bias passes, a
    // present one must be float32. The slots are parameters because the operators order their
    // inputs differently: CONV_2D has its image at input 0 and its bias at 2, TRANSPOSE_CONV at 2
    // and 3. Integer weights fail here, so the hybrid forms have to be claimed by the row's
    // predicate before.
    return allOf(input | weights | bias | kOut0, kF32, kFloats, bias);
}

// Both inputs and the output must be present and of one type, with no conversion between them:
// int32 plus float32 is refused. Whether the shapes broadcast is not looked at here.
constexpr cTypeCheck broadcast(tTypes types, const char* why)
{
    return {kIn0 | kIn1 | kOut0, 0, types, true, why};
}

// The reductions' two messages: a float32 input names float32 alone, any other the input's own type.
constexpr cTypeCheck floatReduced(tTypes types)
{
    // The last field limits the check to nodes whose input 0 is float32; for others it passes. The
    // types are cut to float32 too. For REDUCE_MAX that leaves float32, so an int32 output is
    // refused with kFloats. For REDUCE_ANY the cut of kBool with kF32 is empty, so a float32 input
    // is refused whatever its output.
    return {kIn0 | kOut0, 0, types & kF32, true, kFloats, kF32};
}

// Stands after floatReduced in a row, and the order decides the message. Were it first, a float32
// input with an int32 output would be refused with kOneSupportedType instead of kFloats.
constexpr cTypeCheck reduced(tTypes types)
{
    return sameInOut(types, kOneSupportedType);
}

constexpr const char* kNhwcTypes = "an NHWC input and an output of one type expected";
// The two block operators use it for the data and for the block shape and paddings. The latter two
// are each int32 or int64 and may differ from one another.
constexpr const char* kBlockTypes = "input and output of one supported type, integer block shape and paddings expected";
// The ARG_MAX and ARG_MIN rows test the axis against kAnyType, which here asks only that input 1
// is there; its type is left open at this point, and the text is the same for all three checks.
constexpr const char* kArgTypes =
    "a float32, int32, int8, uint8 or bool input, one axis and an int32 or int64 output expected";
constexpr const char* kSegmentIds = "float32 or int32 data and output and int32 segment ids expected";
// EMBEDDING_LOOKUP tests its table and output against kAnyType with this text before it tests
// their types. A missing tensor is therefore reported here, and a wrong type by the check after.
constexpr const char* kLookupIds = "1-D int32 ids and a table of rank 2 or more expected";
// QUANTIZE's checks run in the order input present, output type, input type. A bool input with a
// float32 output is therefore refused for its output first, with this text.
constexpr const char* kQuantizeOutput = "an int8, uint8 or int16 output with one scale and zero point expected";
constexpr const char* kSequenceInput = "a float32 input of rank 3 expected";
constexpr const char* kCastTypes =
    "input and output of float32, float16, int32, int64, uint8, uint32, int16, int8 or bool expected";

// LSTM's basic kernel, which its options pick, words its input's type with its other tensors'.
bool basicLstm(cKernelContext&, const cNode& node)
{
    // The accessor gives null when the node carries options of another kind. That counts as not
    // basic, and the row's float32 check of input 0 then applies.
    const auto* options = node.op->builtin_options_as_LSTMOptions();
    return options != nullptr && options->kernel_type() == LSTMKernelType_BASIC;
}

// EMBEDDING_LOOKUP's hybrid form: an int8 or uint8 table read into a float32 output.
bool hybridLookup(cKernelContext& context, const cNode& node)
{
    // The row's last check wants the table and the output of one type and would refuse an int8
    // table with a float32 output, so this form has to be claimed before the checks run. A missing
    // table or output gives false, which leaves the refusal to the checks.
    const TfLiteTensor* table = node.input(context, 1);
    const TfLiteTensor* output = node.output(context, 0);
    return table != nullptr && output != nullptr && (table->type == kTfLiteInt8 || table->type == kTfLiteUInt8) &&
           output->type == kTfLiteFloat32;
}

// The StableHLO operators take the unsigned 32- and 64-bit integers as well.
constexpr tTypes kStablehloElements = kMovable | typeSet({kTfLiteUInt32, kTfLiteUInt64});
// kStablehloElements without float32, for STABLEHLO_AND, which works on bits and on bool but has
// no meaning for floating-point values.
constexpr tTypes kStablehloIntegers = typeSet(
    {kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8, kTfLiteUInt32, kTfLiteUInt64, kTfLiteBool});
constexpr const char* kOperandTypes = "operands and result of one supported type expected";
// Used for two layouts: STABLEHLO_PAD has its padding value at input 1, DILATE at input 2, where
// input 1 holds the int32 dilations.
constexpr const char* kPaddedTypes = "an operand, a padding value and a result of one type expected";
// Here the operand is input 0, the indices input 1 and the updates input 2. SCATTER_ND has no
// operand and starts with its indices, so the slots of one row cannot be copied to the other.
constexpr const char* kScatterTypes = "an operand, updates and output of one type and integer indices expected";
// Without the unsigned 32- and 64-bit integers that the other StableHLO elements include, so a
// uint32 window reduction is refused though a uint32 STABLEHLO_ADD is taken.
constexpr tTypes kReducibleWindow =
    typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt16, kTfLiteInt8, kTfLiteUInt8, kTfLiteBool});
// The part in brackets is for REDUCE_WINDOW, which has inputs 2, 3 and 4 tested as int64 tensors.
// The row of STABLEHLO_REDUCE_WINDOW tests inputs 0 and 1 and the output.
constexpr const char* kWindowTypes = "an input, an init value and an output of one type (and int64 window "
                                     "parameters) expected";
// The state, input 0 and output 0, has to be uint64 whatever type the random values at output 1
// have, so the two are separate checks.
constexpr const char* kRngTypes = "a uint64 state and next state and an int32, int64, uint32 or uint64 output expected";

// Shared by PAD and PADV2 and placed before kPadValue, which relies on it to limit the types.
constexpr cTypeCheck kPadded = sameInOut(kMovable, "input and output of one type and integer paddings expected");
// Input 2 is tested and optional: without a pad value the check passes on input 0 alone, and with
// one the two must agree, so an int8 input with an int32 pad value is refused. kAnyType suffices,
// since kPadded has already narrowed the type of input 0.
constexpr cTypeCheck kPadValue = {kIn0 | kIn2, kIn2, kAnyType, true, "one pad value of the input's type expected"};

// A row's fields are the operator's code, the name used in messages (null for the schema's own),
// the predicate that lets a node skip the checks (null for none), and the checks. Their order
// matters only for the message, as the first failure is the one reported. A row with {} accepts
// all types, as no row does. Keep one row per code: ruleOf's index would hold the later of two and
// the earlier would never be read.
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
    {BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION,
     nullptr,
     nullptr,
     {allOf(kIn0 | kOut0, kF32, "a float32 input of rank 4 and a float32 output expected")}},
    {BuiltinOperator_CONV_3D, nullptr, nullptr, {weighted(kIn0, kIn1, kIn2)}},
    {BuiltinOperator_CONV_3D_TRANSPOSE, nullptr, nullptr, {weighted(kIn2, kIn1, kIn3)}},
    // kernels/image/
    {BuiltinOperator_RESIZE_BILINEAR,
     nullptr,
     nullptr,
     {sameInOut(kAnyType, "an input and an output of one type expected"),
      allOf(kIn0, kImageTypes, "float32, uint8, int8 or int16 images expected")}},
    {BuiltinOperator_RESIZE_NEAREST_NEIGHBOR,
     nullptr,
     nullptr,
     {sameInOut(kAnyType, "an input and an output of one type expected"),
      allOf(kIn0, kImageTypes | kI32, "float32, uint8, int8, int16 or int32 images expected")}},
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
    {BuiltinOperator_REDUCE_MAX, nullptr, nullptr, {floatReduced(kFloatOrInteger), reduced(kFloatOrInteger)}},
    {BuiltinOperator_REDUCE_MIN, nullptr, nullptr, {floatReduced(kFloatOrInteger), reduced(kFloatOrInteger)}},
    {BuiltinOperator_REDUCE_PROD, nullptr, int8Or16At0, {floatReduced(kFloatInt32Int64), reduced(kFloatInt32Int64)}},
    {BuiltinOperator_REDUCE_ANY, nullptr, nullptr, {floatReduced(kBool), reduced(kBool)}},
    {BuiltinOperator_REDUCE_ALL, nullptr, nullptr, {floatReduced(kBool), reduced(kBool)}},
    {BuiltinOperator_CUMSUM,
     nullptr,
     nullptr,
     {sameInOut(kFloatInt32Int64, "float32, int32 or int64 input and output of one type expected"),
      allOf(kIn1, kI32, "a scalar int32 axis expected")}},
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
    // kernels/recurrent/: the input's type here; the weights' (float32, or int8 and uint8 of the hybrid forms) and
    // the states' are checked with their shapes.
    {BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM,
     nullptr,
     int8At0,
     {allOf(kIn0, kF32, "a float32 input of rank 3 and weights of rank 2 expected")}},
    {BuiltinOperator_LSTM, nullptr, basicLstm, {allOf(kIn0, kF32, "a float32 input [batch, inputs] expected")}},
    {BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM, nullptr, nullptr, {allOf(kIn0, kF32, kSequenceInput)}},
    {BuiltinOperator_RNN, nullptr, nullptr, {allOf(kIn0, kF32, "a float32 input [batch, inputs] expected")}},
    {BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_RNN, nullptr, nullptr, {allOf(kIn0, kF32, kSequenceInput)}},
    {BuiltinOperator_BIDIRECTIONAL_SEQUENCE_RNN, nullptr, nullptr, {allOf(kIn0, kF32, kSequenceInput)}},
    {BuiltinOperator_SVDF,
     nullptr,
     nullptr,
     {allOf(kIn0, kF32 | typeSet({kTfLiteInt8}), "a float32 or int8 input expected", kIn0)}},
    // kernels/elementwise/
    {BuiltinOperator_ADD, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32Int64, kBinaryTypes)}},
    {BuiltinOperator_SUB, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32Int64, kBinaryTypes)}},
    {BuiltinOperator_MUL,
     "element-wise operator",
     quantisedOr16At0Or1,
     {broadcast(kFloatInt32Int64 | typeSet({kTfLiteComplex64}), kBinaryTypes)}},
    {BuiltinOperator_DIV, "element-wise operator", quantisedOr16At0Or1, {broadcast(kFloatInt32, kBinaryTypes)}},
    {BuiltinOperator_MAXIMUM, "element-wise operator", nullptr, {broadcast(kFloatOrInteger, kBinaryTypes)}},
    {BuiltinOperator_MINIMUM, "element-wise operator", nullptr, {broadcast(kFloatOrInteger, kBinaryTypes)}},
    {BuiltinOperator_POW, "element-wise operator", nullptr, {broadcast(kFloatInt32, kBinaryTypes)}},
    {BuiltinOperator_RELU, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_RELU6, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LOGISTIC, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_TANH, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_EXP, "function", int8Or16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LOG, "function", int8Or16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_SQRT, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_RSQRT, "function", int8Or16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_SQUARE, "function", nullptr, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_HARD_SWISH, "function", quantisedAt0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    {BuiltinOperator_LEAKY_RELU, "function", quantisedOr16At0, {allOf(kIn0 | kOut0, kF32, kFloats)}},
    // ABS takes int32 and plain int16 and NEG int32, int64, int8 and int16 as they are.
    {BuiltinOperator_ABS,
     nullptr,
     int8OrQuantised16At0,
     {sameInOut(typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt16}), "float32, int32 or int16 tensors expected")}},
    {BuiltinOperator_NEG,
     nullptr,
     nullptr,
     {sameInOut(kFloatInt32Int64 | typeSet({kTfLiteInt8, kTfLiteInt16}),
                "float32, int32, int64, int8 or int16 tensors expected")}},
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
    {BuiltinOperator_ATAN2,
     nullptr,
     nullptr,
     {allOf(kIn0 | kIn1 | kOut0, kF32, "two float32 inputs of one shape expected")}},
    {BuiltinOperator_GELU, nullptr, quantisedAt0, {sameInOut(kF32, kOneSupportedType)}},
    {BuiltinOperator_PRELU, nullptr, quantisedAt0Or1, {broadcast(kF32, kBroadcastTypes)}},
    {BuiltinOperator_ADD_N,
     nullptr,
     nullptr,
     {{kEveryInput | kOut0, 0, kFloatInt32, true, "two or more inputs of one shape and of float32 or int32 expected"}}},
    {BuiltinOperator_BITWISE_XOR,
     nullptr,
     nullptr,
     {broadcast(typeSet({kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteInt32, kTfLiteUInt32}), kBroadcastTypes)}},
    {BuiltinOperator_RIGHT_SHIFT,
     nullptr,
     nullptr,
     {broadcast(typeSet({kTfLiteInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteInt32, kTfLiteUInt32}), kBroadcastTypes)}},
    // Any pair of the types: CAST converts, BITCAST reinterprets the bytes.
    {BuiltinOperator_CAST, nullptr, nullptr, {allOf(kIn0 | kOut0, kCastable, kCastTypes)}},
    {BuiltinOperator_BITCAST,
     nullptr,
     nullptr,
     {allOf(kIn0 | kOut0, kCastable, "input and output of a numeric or bool type expected")}},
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
     {{kIn0 | kIn1, 0, kOrdered16, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
    {BuiltinOperator_GREATER,
     "comparison",
     nullptr,
     {{kIn0 | kIn1, 0, kOrdered16, true, kComparisonTypes}, allOf(kOut0, kBool, kComparisonTypes)}},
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
     {allOf(kIn0, kBool, kSelectTypes), {kIn1 | kIn2 | kOut0, 0, kMovableU32, true, kSelectTypes}}},
    {BuiltinOperator_SELECT_V2,
     nullptr,
     nullptr,
     {allOf(kIn0, kBool, kSelectTypes), {kIn1 | kIn2 | kOut0, 0, kMovableU32, true, kSelectTypes}}},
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
       typeSet({kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteUInt8, kTfLiteInt16, kTfLiteBool, kTfLiteUInt32}),
       true, kBroadcastTypes}}},
    {BuiltinOperator_SPLIT,
     nullptr,
     nullptr,
     {allOf(kIn1, kMovable, "an integer axis and an input of a plain type expected"),
      {kIn1 | kEveryOutput, 0, kAnyType, true, "outputs of the input's type expected"}}},
    {BuiltinOperator_ARG_MAX,
     nullptr,
     nullptr,
     {allOf(kIn0, kFloatInt32 | typeSet({kTfLiteInt8, kTfLiteUInt8, kTfLiteBool}), kArgTypes),
      allOf(kIn1, kAnyType, kArgTypes), allOf(kOut0, kIndexTypes, kArgTypes)}},
    {BuiltinOperator_ARG_MIN,
     nullptr,
     nullptr,
     {allOf(kIn0, kFloatInt32 | typeSet({kTfLiteInt8, kTfLiteUInt8, kTfLiteBool}), kArgTypes),
      allOf(kIn1, kAnyType, kArgTypes), allOf(kOut0, kIndexTypes, kArgTypes)}},
    {BuiltinOperator_SQUEEZE,
     nullptr,
     nullptr,
     {sameInOut(kMovableU32 | kMovableF16 | typeSet({kTfLiteComplex64}), "input and output of one type expected")}},
    {BuiltinOperator_EXPAND_DIMS, nullptr, nullptr, {sameInOut(kMovableF16, "input and output of one type expected")}},
    {BuiltinOperator_TRANSPOSE,
     nullptr,
     nullptr,
     {sameInOut(kMovableU32, "input and output of one type and an integer permutation expected")}},
    {BuiltinOperator_PAD, nullptr, nullptr, {kPadded, kPadValue}},
    {BuiltinOperator_PADV2, "PAD", nullptr, {kPadded, kPadValue}}, // PAD's prepare
    {BuiltinOperator_SLICE,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer begin and size expected")}},
    {BuiltinOperator_STRIDED_SLICE,
     nullptr,
     nullptr,
     {sameInOut(kMovableU32, "input and output of one type and integer begin, end and strides expected")}},
    {BuiltinOperator_GATHER,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and integer indices expected"),
      allOf(kIn1, kIndexTypes | typeSet({kTfLiteInt16}), "input and output of one type and integer indices expected")}},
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
    {BuiltinOperator_SHAPE,
     nullptr,
     nullptr,
     {allOf(kIn0, kAnyType, "an int32 or int64 output of the options' type expected"),
      allOf(kOut0, kIndexTypes, "an int32 or int64 output of the options' type expected")}},
    {BuiltinOperator_DEPTH_TO_SPACE,
     nullptr,
     nullptr,
     {sameInOut(kFloatInt32Int64 | typeSet({kTfLiteUInt8, kTfLiteInt8}), kNhwcTypes)}},
    {BuiltinOperator_SPACE_TO_DEPTH,
     nullptr,
     nullptr,
     {sameInOut(kFloatInt32Int64 | typeSet({kTfLiteUInt8, kTfLiteInt8}), kNhwcTypes)}},
    {BuiltinOperator_SPACE_TO_BATCH_ND,
     nullptr,
     nullptr,
     {sameInOut(kMovableNoBool, kBlockTypes), allOf(kIn1 | kIn2, kIndexTypes, kBlockTypes)}},
    {BuiltinOperator_BATCH_TO_SPACE_ND,
     nullptr,
     nullptr,
     {sameInOut(kMovableNoBool, kBlockTypes), allOf(kIn1 | kIn2, kIndexTypes, kBlockTypes)}},
    {BuiltinOperator_MIRROR_PAD,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one supported type and integer paddings expected"),
      allOf(kIn1, kIndexTypes, "input and output of one supported type and integer paddings expected")}},
    {BuiltinOperator_REVERSE_V2,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input and output of one type and a 1-D integer axis tensor expected"),
      allOf(kIn1, kIndexTypes, "input and output of one type and a 1-D integer axis tensor expected")}},
    {BuiltinOperator_REVERSE_SEQUENCE,
     nullptr,
     nullptr,
     {sameInOut(kMovableNoBool & ~typeSet({kTfLiteInt8}),
                "input and output of one type and 1-D integer lengths expected"),
      allOf(kIn1, kIndexTypes, "input and output of one type and 1-D integer lengths expected")}},
    {BuiltinOperator_GATHER_ND,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "params and output of one type and integer indices expected"),
      allOf(kIn1, kIndexTypes | typeSet({kTfLiteInt16}),
            "params and output of one type and integer indices expected")}},
    {BuiltinOperator_SCATTER_ND,
     nullptr,
     nullptr,
     {allOf(kIn0, kIndexTypes, "integer indices and updates and output of one supported type expected"),
      {kIn1 | kOut0, 0, kScatterValues, true,
       "integer indices and updates and output of one supported type expected"}}},
    {BuiltinOperator_SPARSE_TO_DENSE,
     nullptr,
     nullptr,
     {allOf(kIn0, kIndexTypes, "integer indices and values, default and output of one supported type expected"),
      {kIn2 | kIn3 | kOut0, 0, kScatterValues, true,
       "integer indices and values, default and output of one supported type expected"}}},
    {BuiltinOperator_DYNAMIC_UPDATE_SLICE,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kOut0, 0, kMovable & ~typeSet({kTfLiteUInt8}), true,
       "operand, update and output of one type and integer start indices expected"},
      allOf(kIn2, kIndexTypes, "operand, update and output of one type and integer start indices expected")}},
    {BuiltinOperator_BROADCAST_TO, nullptr, nullptr, {sameInOut(kMovableF16, "input and output of one type expected")}},
    {BuiltinOperator_BROADCAST_ARGS,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kOut0, 0, kIndexTypes, true, "two 1-D shapes and an output of one integer type expected"}}},
    {BuiltinOperator_FILL,
     nullptr,
     nullptr,
     {{kIn1 | kOut0, 0, kMovable & ~typeSet({kTfLiteUInt8}), true,
       "a scalar value and an output of one type expected"}}},
    {BuiltinOperator_RANGE,
     nullptr,
     nullptr,
     {{kIn0 | kIn1 | kIn2 | kOut0, 0, kFloatInt32Int64, true, "start, limit, delta and output of one type expected"}}},
    {BuiltinOperator_ZEROS_LIKE,
     nullptr,
     nullptr,
     {sameInOut(kFloatInt32Int64, "an input and output of float32, int32 or int64 expected")}},
    {BuiltinOperator_RANK,
     nullptr,
     nullptr,
     {allOf(kIn0, kAnyType, "an input and an int32 output expected"),
      allOf(kOut0, kI32, "an input and an int32 output expected")}},
    {BuiltinOperator_MATRIX_DIAG,
     nullptr,
     nullptr,
     {sameInOut(kMovableF16, "input and output of one type, the input of rank 1 or more expected")}},
    {BuiltinOperator_MATRIX_SET_DIAG,
     nullptr,
     nullptr,
     {sameInOut(kMovable, "input, diagonal and output of one type, the input of rank 2 or more expected"),
      {kIn0 | kIn1, 0, kAnyType, true,
       "input, diagonal and output of one type, the input of rank 2 or more expected"}}},
    {BuiltinOperator_EMBEDDING_LOOKUP,
     nullptr,
     hybridLookup,
     {allOf(kIn0, kI32, kLookupIds),
      allOf(kIn1 | kOut0, kAnyType, kLookupIds),
      {kIn1 | kOut0, 0, kF32 | typeSet({kTfLiteInt8, kTfLiteUInt8}), true,
       "a float32, int8 or uint8 table and an output of its type or float32 expected"}}},
    {BuiltinOperator_EMBEDDING_LOOKUP_SPARSE,
     nullptr,
     nullptr,
     {allOf(kIn0 | kIn1 | kIn2, kI32, kSparseLookupTypes), allOf(kIn3 | kIn4 | kOut0, kF32, kSparseLookupTypes)}},
    {BuiltinOperator_REAL,
     "REAL, IMAG",
     nullptr,
     {allOf(kIn0, typeSet({kTfLiteComplex64}), "a complex64 input and a float32 output expected"),
      allOf(kOut0, kF32, "a complex64 input and a float32 output expected")}},
    {BuiltinOperator_IMAG,
     "REAL, IMAG",
     nullptr,
     {allOf(kIn0, typeSet({kTfLiteComplex64}), "a complex64 input and a float32 output expected"),
      allOf(kOut0, kF32, "a complex64 input and a float32 output expected")}},
    {BuiltinOperator_BATCH_MATMUL,
     nullptr,
     int8At0Or1Or16At0,
     {allOf(kIn0 | kIn1 | kOut0, kF32,
            "float32 tensors, int8 ones with one scale and zero point each, int16 ones with zero points 0 (y int16 "
            "or int8 symmetric), or float32 ones with int8 symmetric weights expected")}},
    // kernels/indices/
    {BuiltinOperator_TOPK_V2,
     nullptr,
     nullptr,
     {sameInOut(kFloatOrInteger, "values of float32 or an integer type and int32 indices expected"),
      allOf(kOut1, kI32, "values of float32 or an integer type and int32 indices expected")}},
    {BuiltinOperator_SEGMENT_SUM,
     nullptr,
     nullptr,
     {sameInOut(kSegmentTypes, kSegmentIds), allOf(kIn1, kI32, kSegmentIds)}},
    {BuiltinOperator_UNSORTED_SEGMENT_SUM,
     nullptr,
     nullptr,
     {sameInOut(kSegmentTypes, kSegmentIds), allOf(kIn1, kI32, kSegmentIds)}},
    {BuiltinOperator_UNSORTED_SEGMENT_PROD,
     nullptr,
     nullptr,
     {sameInOut(kSegmentTypes, kSegmentIds), allOf(kIn1, kI32, kSegmentIds)}},
    {BuiltinOperator_UNSORTED_SEGMENT_MAX,
     nullptr,
     nullptr,
     {sameInOut(kSegmentTypes, kSegmentIds), allOf(kIn1, kI32, kSegmentIds)}},
    {BuiltinOperator_UNSORTED_SEGMENT_MIN,
     nullptr,
     nullptr,
     {sameInOut(kSegmentTypes, kSegmentIds), allOf(kIn1, kI32, kSegmentIds)}},
    {BuiltinOperator_BUCKETIZE,
     nullptr,
     nullptr,
     {allOf(kIn0, kFloatInt32Int64, "a float32, int32 or int64 input and an int32 output expected"),
      allOf(kOut0, kI32, "a float32, int32 or int64 input and an int32 output expected")}},
    {BuiltinOperator_ONE_HOT,
     nullptr,
     nullptr,
     {allOf(kIn0, kIndexTypes, "int32 or int64 indices expected"),
      {kIn2 | kIn3 | kOut0, 0, kFloatOrInteger | kBool, true, "on and off values of the output's type expected"}}},
    {BuiltinOperator_UNIQUE,
     nullptr,
     nullptr,
     {{kIn0 | kOut0, 0, kFloatOrInteger, true, kUniqueTypes},
      allOf(outputSlot(1), typeSet({kTfLiteInt32, kTfLiteInt64}), kUniqueTypes)}},
    {BuiltinOperator_WHERE,
     nullptr,
     nullptr,
     {allOf(
          kIn0,
          typeSet({kTfLiteBool, kTfLiteFloat32, kTfLiteInt32, kTfLiteInt64, kTfLiteInt8, kTfLiteUInt8, kTfLiteUInt32}),
          kWhereTypes),
      allOf(kOut0, typeSet({kTfLiteInt64}), kWhereTypes)}},
    // kernels/quantisation/
    // QUANTIZE is all quantised: the integer tensors' quantisation is its prepare's.
    {BuiltinOperator_QUANTIZE,
     nullptr,
     nullptr,
     {allOf(kIn0, kAnyType, kQuantizeOutput), allOf(kOut0, kQuantisedIntegers, kQuantizeOutput),
      allOf(kIn0, kF32 | kQuantisedIntegers, "a float32 input, or an integer one with a usable scale, expected")}},
    {BuiltinOperator_DEQUANTIZE,
     nullptr,
     integerAt0,
     {allOf(kIn0, typeSet({kTfLiteFloat16}), "a float16 input and a float32 output expected"),
      allOf(kOut0, kF32, "a float16 input and a float32 output expected")}},
    {BuiltinOperator_FAKE_QUANT, nullptr, nullptr, {sameInOut(kF32, kOneSupportedType)}},
    // kernels/random/
    {BuiltinOperator_RANDOM_UNIFORM, nullptr, nullptr, {allOf(kOut0, kF32, "a float32 output expected")}},
    {BuiltinOperator_RANDOM_STANDARD_NORMAL, nullptr, nullptr, {allOf(kOut0, kF32, "a float32 output expected")}},
    {BuiltinOperator_MULTINOMIAL,
     nullptr,
     nullptr,
     {allOf(kIn0, kF32, "float32 logits of rank 2 expected"),
      allOf(kOut0, kIndexTypes, "an int32 or int64 output expected")}},
    // kernels/control/: the values a call passes are of any type, paired with the callee's by the builder.
    {BuiltinOperator_WHILE, nullptr, nullptr, {}},
    {BuiltinOperator_IF, nullptr, nullptr, {allOf(kIn0, kBool, "a bool condition of one element expected")}},
    {BuiltinOperator_CALL_ONCE, nullptr, nullptr, {}},
    {BuiltinOperator_VAR_HANDLE, nullptr, nullptr, {allOf(kOut0, kResource, "one resource output expected")}},
    {BuiltinOperator_READ_VARIABLE,
     nullptr,
     nullptr,
     {allOf(kIn0, kResource, "a resource handle and one output expected")}},
    {BuiltinOperator_ASSIGN_VARIABLE,
     nullptr,
     nullptr,
     {allOf(kIn0, kResource, "a resource handle, a value and no outputs expected"),
      allOf(kIn1, ~kResource, "a resource handle, a value and no outputs expected")}},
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
    {BuiltinOperator_STABLEHLO_CASE, nullptr, nullptr, {allOf(kIn0, kI32, "an int32 index of one element expected")}},
    {BuiltinOperator_STABLEHLO_COMPOSITE, nullptr, nullptr, {}},
};

// True when the check holds and also when it does not apply to the node. It reports nothing
// itself; typesAccepted words the refusal.
bool passes(cKernelContext& context, const cNode& node, const cTypeCheck& check)
{
    // A limited check is for nodes whose first input is of a type in when: floatReduced's passes
    // at once for an int32 input, and reduced then decides. A missing first input passes too, and
    // is left to a check without such a limit. The cast to unsigned turns a negative type number
    // into a large one, so one comparison covers both ends.
    if (check.when != kAnyType) {
        const TfLiteTensor* first = node.input(context, 0);
        if (first == nullptr || static_cast<unsigned>(first->type) >= 32 ||
            (check.when & (tTypes{1} << first->type)) == 0)
            return true;
    }
    // Needed beside first because kTfLiteNoType, its starting value, is itself a type number and
    // could not mark that no tensor has been met.
    bool seen = false;
    TfLiteType first = kTfLiteNoType;
    const auto accepts = [&](const TfLiteTensor* t, bool optional) {
        // An absent optional tensor passes without setting seen or first, so it takes no part in
        // the comparison of types.
        if (t == nullptr)
            return optional;
        // Comes before the shift, because a negative count or one as large as the mask's width is
        // undefined in C++. It also means that a type number of 32 or more fails even a check for
        // kAnyType.
        if (static_cast<int>(t->type) < 0 || static_cast<int>(t->type) >= 32 ||
            (check.types & (tTypes{1} << t->type)) == 0)
            return false;
        // Compares with the tensor accepted before, which is enough: had an earlier one differed,
        // the check would have ended there. For int8, int8, int32 the third fails although int32
        // may be in the set.
        if (check.same && seen && t->type != first)
            return false;
        seen = true;
        first = t->type;
        return true;
    };
    // Inputs and outputs share the loop, so the numbered slots of both end at kSlotInputs. For
    // kIn0 | kIn1 | kOut0 the order is input 0, output 0, input 1; it has no effect on the result,
    // since a shared type is shared in any order.
    for (int i = 0; i < kSlotInputs; ++i) {
        const auto at = static_cast<size_t>(i);
        if ((check.slots & inputSlot(i)) != 0 &&
            !accepts(node.input(context, at), (check.optional & inputSlot(i)) != 0))
            return false;
        if ((check.slots & outputSlot(i)) != 0 &&
            !accepts(node.output(context, at), (check.optional & outputSlot(i)) != 0))
            return false;
    }
    // Inputs beyond the numbered slots are reached only through this flag. None of them may be
    // absent here, but a node with no inputs at all passes, as the loop has nothing to test.
    // CONCATENATION names kIn0 as well, which asks for a first input; testing it twice does no
    // harm.
    if ((check.slots & kEveryInput) != 0)
        for (size_t i = 0; i < node.inputs.size(); ++i)
            if (!accepts(node.input(context, i), false))
                return false;
    // Runs last, with seen and first carried over from the slots above. For SPLIT's kIn1 |
    // kEveryOutput input 1 sets the type and each output is then compared with it.
    if ((check.slots & kEveryOutput) != 0)
        for (size_t i = 0; i < node.outputs.size(); ++i)
            if (!accepts(node.output(context, i), false))
                return false;
    return true;
}

// The row for a code, or null when the table has none or the code lies outside the schema's range.
// Callers have to test for null.
const cTypeRule* ruleOf(int code)
{
    // Indexed by code once: the interpreter asks for every node at each allocation.
    static const auto index = [] {
        // One place more than BuiltinOperator_MAX, since that value is itself a code. The braces
        // set all entries to null, which is what a code without a row keeps.
        std::array<const cTypeRule*, BuiltinOperator_MAX + 1> byCode{};
        for (const cTypeRule& rule : kRules)
            byCode[static_cast<size_t>(rule.code)] = &rule;
        // The pointers stay valid for the whole program, because kRules has static storage. C++
        // runs the initialiser of a local static once, even when several threads arrive together.
        return byCode;
    }();
    // The range is tested before the index is read, so a negative code or one past the schema's
    // last gives null rather than a read outside the array.
    return code >= 0 && code <= BuiltinOperator_MAX ? index[static_cast<size_t>(code)] : nullptr;
}
} // namespace typeRules

// The way in for code outside typeRules; the result is null for an operator without a row and
// points into the constant table otherwise, so nobody has to free it.
const cTypeRule* typeRuleOf(int code)
{
    return typeRules::ruleOf(code);
}

// The name a refusal starts with. Rows with a name share it among operators: RELU gives
// "function", PADV2 gives "PAD". The others, and codes without a row, get the schema's name, such
// as CONV_2D.
const char* kernelName(const cNode& node)
{
    const cTypeRule* rule = typeRules::ruleOf(node.kernel->code);
    return rule != nullptr && rule->kernel != nullptr
               ? rule->kernel
               : EnumNameBuiltinOperator(static_cast<BuiltinOperator>(node.kernel->code));
}

// Looks at element types only, so a node accepted here may still be refused for its shapes, ranks
// or quantisation. The outcome for a failed check is what refuse returns, after it was given the
// kernel's name and the check's text.
bool typesAccepted(cKernelContext& context, const cNode& node)
{
    const cTypeRule* rule = typeRules::ruleOf(node.kernel->code);
    // The predicate comes before the checks because those describe the plain forms: for CONV_2D
    // they want float32 throughout and would refuse the quantised forms. Once it returns true no
    // check of the row runs, so the types of such a node are no longer tested here.
    if (rule == nullptr || (rule->quantised != nullptr && rule->quantised(context, node)))
        return true;
    const char* kernel = kernelName(node);
    // A row may list fewer checks than its array has room for; the remaining ones have no slots
    // and are skipped. Without that test the text of an empty entry could come into play.
    for (const cTypeCheck& check : rule->checks)
        if (check.slots != 0 && !typeRules::passes(context, node, check))
            return refuse(context, kernel, check.why);
    return true;
}
} // namespace tflite
