// The element types each operator takes, checked before its prepare runs: a model with one tensor of a type the
// operator does not take is refused with the kernel's own message (and nothing else wrong with it, so the message
// is the one its prepare gave when it checked the types itself), and every type an operator takes is accepted.

#include "tests/platform/kits/tflite_min/TypeRuleCases.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace TfliteTypeRuleCases {

// Runs one-operator models through a shared checker in two table-driven tests, one for refusals
// and one for acceptances. A refusal row spells out its input and output tensors, the exact
// message expected and, where needed, the operator's options. Its shapes agree with each other, so
// that the element type is what gets refused. An acceptance row gives an operator, an input count
// and a list of types, from which a nested loop builds one case per type. Both tests finish in
// expectCase, and the specs and options helper declared first are shared by several rows.
const cSpec kImage{F, {1, 2, 2, 1}};
// A float32 row of two values, used as input and as output. Against 1x2 weights it gives the 1x1
// output of the FULLY_CONNECTED rows. As the second input of GATHER it is itself the mistake,
// because indices have to be integers.
const cSpec kRow{F, {2}};

// Builds the options for both CONV_2D rows. It returns by value, so a row that needs another
// setting can change its own copy without touching the other.
s::Conv2DOptionsT convOptions()
{
    s::Conv2DOptionsT o;
    // Strides default to 0 in the schema, which would leave something besides the types to refuse.
    // With stride 1 and a 1x1 filter a 2x2 image stays 2x2, so kImage's shape fits both input and
    // output.
    o.stride_w = o.stride_h = 1;
    return o;
}

// The rows put the wrong type on an input, on an output, or throughout the model. The text depends
// on how far a type gets: DIV with int64 meets the general element-wise message, while DIV with
// int16 is taken for a quantised form and refused for its missing scales. Some messages name a
// family such as pool, function or comparison instead of the operator, so a new row needs the text
// of the check it really reaches.
TEST(TfliteTypeRules, RefuseAWrongElementTypeWithTheKernelsMessage)
{
    s::DepthwiseConv2DOptionsT depthwise;
    // Stride 1 with the 1x1 filter keeps the 2x2 image size, leaving the int32 bias as the odd
    // tensor in the row.
    depthwise.stride_w = depthwise.stride_h = 1;
    s::TransposeConvOptionsT transposed;
    // The first input of TRANSPOSE_CONV holds the output shape 1, 2, 2, 1. Stride 1 and a 1x1
    // filter give (2 - 1) * 1 + 1 = 2 along each side, which agrees with it.
    transposed.stride_w = transposed.stride_h = 1;
    s::Pool2DOptionsT pool;
    // A 1x1 window moved by 1 yields as many pixels as it reads, so input and output share one
    // shape in the average and max pool rows.
    pool.stride_w = pool.stride_h = pool.filter_width = pool.filter_height = 1;
    s::PackOptionsT pack;
    // Has to equal the number of input tensors. Both PACK rows pass two of shape {2}, which stack
    // along the default axis 0 into {2, 2}.
    pack.values_count = 2;
    s::UnpackOptionsT unpack;
    // Has to match both the size of the unpacked axis and the number of outputs: {2, 3} comes
    // apart along axis 0 into two tensors of shape {3}.
    unpack.num = 2;
    s::SplitOptionsT split;
    // Two equal parts of a {2} tensor have shape {1}, as the outputs of both SPLIT rows do.
    split.num_splits = 2;
    s::SplitVOptionsT splitV;
    // Agrees with the two entries of the size tensor {1, 1}, whose sum 2 is the length of the axis
    // being split.
    splitV.num_splits = 2;
    // A scalar int32 tensor holding 0. It removes the single dimension for MEAN, SUM and ARG_MAX,
    // turning {2} into a scalar, and adds one for EXPAND_DIMS, turning {2} into {1, 2}. Its place
    // differs between operators: SPLIT takes the axis first, SPLIT_V takes it third.
    const cSpec axis0{I32, {}, {0}};
    // A row holds a label, the operator, the inputs in the operator's own order, the outputs, the
    // expected message and optional options. Tensors that steer an operator, such as paddings,
    // begin, size or multiples, carry values as a third field, and the output shape has to follow
    // from them: SLICE from 0 with size 2 keeps {2}. When adding a row, get the shapes right
    // first, or a shape check may answer in place of the type check. The initializer list is
    // copied into the vector, so cCase has to stay copyable.
    const std::vector<cCase> cases = {
        {"FULLY_CONNECTED int32 weights",
         s::BuiltinOperator_FULLY_CONNECTED,
         {kRow, {I32, {1, 2}}},
         {{F, {1, 1}}},
         "FULLY_CONNECTED: float32 tensors expected"},
        {"FULLY_CONNECTED int32 bias",
         s::BuiltinOperator_FULLY_CONNECTED,
         {kRow, {F, {1, 2}}, {I32, {1}}},
         {{F, {1, 1}}},
         "FULLY_CONNECTED: float32 tensors expected"},
        {"BATCH_MATMUL int32",
         s::BuiltinOperator_BATCH_MATMUL,
         {{I32, {2, 2}}, {I32, {2, 2}}},
         {{I32, {2, 2}}},
         "BATCH_MATMUL: float32 tensors, int8 ones with one scale and zero point each, int16 ones with zero points 0 "
         "(y int16 or int8 symmetric), or float32 ones with int8 symmetric weights expected"},
        {"CONV_2D int32 output",
         s::BuiltinOperator_CONV_2D,
         {kImage, {F, {1, 1, 1, 1}}},
         {{I32, {1, 2, 2, 1}}},
         "CONV_2D: float32 tensors expected",
         with(convOptions())},
        {"CONV_2D int16 filter",
         s::BuiltinOperator_CONV_2D,
         {kImage, {I16, {1, 1, 1, 1}}},
         {kImage},
         "CONV_2D: float32 tensors expected",
         with(convOptions())},
        {"DEPTHWISE_CONV_2D int32 bias",
         s::BuiltinOperator_DEPTHWISE_CONV_2D,
         {kImage, {F, {1, 1, 1, 1}}, {I32, {1}}},
         {kImage},
         "DEPTHWISE_CONV_2D: float32 tensors expected",
         with(depthwise)},
        {"TRANSPOSE_CONV int32 filter",
         s::BuiltinOperator_TRANSPOSE_CONV,
         {{I32, {4}, {1, 2, 2, 1}}, {I32, {1, 1, 1, 1}}, kImage},
         {kImage},
         "TRANSPOSE_CONV: float32 tensors expected",
         with(transposed)},
        {"AVERAGE_POOL_2D int32 output",
         s::BuiltinOperator_AVERAGE_POOL_2D,
         {kImage},
         {{I32, {1, 2, 2, 1}}},
         "pool: float32 images of rank 4 expected",
         with(pool)},
        {"MAX_POOL_2D int16",
         s::BuiltinOperator_MAX_POOL_2D,
         {{I16, {1, 2, 2, 1}}},
         {{I16, {1, 2, 2, 1}}},
         "MAX_POOL_2D: int16 input and output with one scale and zero point 0 expected",
         with(pool)},
        {"MEAN int16",
         s::BuiltinOperator_MEAN,
         {{I16, {2}}, axis0},
         {{I16, {}}},
         "MEAN: int16 input and output with one scale and zero point 0 expected"},
        {"SUM int32 output",
         s::BuiltinOperator_SUM,
         {kRow, axis0},
         {{I32, {}}},
         "SUM: input and output of one supported type expected"},
        {"RFFT2D float32 output",
         s::BuiltinOperator_RFFT2D,
         {{F, {2, 2}}, {I32, {2}, {2, 2}}},
         {{F, {2, 2}}},
         "RFFT2D: a float32 input of rank 2 or more and a complex64 output expected"},
        {"COMPLEX_ABS float32 input",
         s::BuiltinOperator_COMPLEX_ABS,
         {kRow},
         {kRow},
         "COMPLEX_ABS: a complex64 input and a float32 output expected"},
        // Unquantised int16 reaches the 16x8 forms, which need the scales.
        {"ADD int16",
         s::BuiltinOperator_ADD,
         {{I16, {2}}, {I16, {2}}},
         {{I16, {2}}},
         "ADD: int16 inputs and output with one scale and zero point 0 each expected"},
        {"MUL int32 and float32",
         s::BuiltinOperator_MUL,
         {{I32, {2}}, kRow},
         {kRow},
         "element-wise operator: float32 tensors, or integer ones of a type the operator takes, expected"},
        {"DIV int16",
         s::BuiltinOperator_DIV,
         {{I16, {2}}, {I16, {2}}},
         {{I16, {2}}},
         "DIV: int16 inputs and output with one scale and zero point each expected"},
        {"DIV int64",
         s::BuiltinOperator_DIV,
         {{I64, {2}}, {I64, {2}}},
         {{I64, {2}}},
         "element-wise operator: float32 tensors, or integer ones of a type the operator takes, expected"},
        {"MAXIMUM bool",
         s::BuiltinOperator_MAXIMUM,
         {{B, {2}}, {B, {2}}},
         {{B, {2}}},
         "element-wise operator: float32 tensors, or integer ones of a type the operator takes, expected"},
        {"RELU int32", s::BuiltinOperator_RELU, {{I32, {2}}}, {{I32, {2}}}, "function: float32 tensors expected"},
        {"LOGISTIC int16",
         s::BuiltinOperator_LOGISTIC,
         {{I16, {2}}},
         {{I16, {2}}},
         "LOGISTIC: int16 input and output with one scale and zero point 0 expected"},
        {"ABS int64",
         s::BuiltinOperator_ABS,
         {{I64, {2}}},
         {{I64, {2}}},
         "ABS: float32, int32 or int16 tensors expected"},
        {"NEG int32 to int64",
         s::BuiltinOperator_NEG,
         {{I32, {2}}},
         {{I64, {2}}},
         "NEG: float32, int32, int64, int8 or int16 tensors expected"},
        {"SOFTMAX int32",
         s::BuiltinOperator_SOFTMAX,
         {{I32, {2}}},
         {{I32, {2}}},
         "SOFTMAX: a float32 tensor of rank 1 or more expected"},
        {"LOG_SOFTMAX int32 output",
         s::BuiltinOperator_LOG_SOFTMAX,
         {kRow},
         {{I32, {2}}},
         "normalisation: a float32 tensor of rank 1 or more expected"},
        {"FLOOR int32",
         s::BuiltinOperator_FLOOR,
         {{I32, {2}}},
         {{I32, {2}}},
         "function: input and output of one supported type expected"},
        {"SIGN int64",
         s::BuiltinOperator_SIGN,
         {{I64, {2}}},
         {{I64, {2}}},
         "SIGN: input and output of one supported type expected"},
        {"FLOOR_DIV int64",
         s::BuiltinOperator_FLOOR_DIV,
         {{I64, {2}}, {I64, {2}}},
         {{I64, {2}}},
         "FLOOR_DIV: inputs and output of one supported type expected"},
        {"FLOOR_MOD uint8",
         s::BuiltinOperator_FLOOR_MOD,
         {{U8, {2}}, {U8, {2}}},
         {{U8, {2}}},
         "FLOOR_MOD: inputs and output of one supported type expected"},
        {"EQUAL uint8 without quantisation",
         s::BuiltinOperator_EQUAL,
         {{U8, {2}}, {U8, {2}}},
         {{B, {2}}},
         "comparison: uint8 inputs with one scale below 1 and zero point each expected"},
        {"LESS bool",
         s::BuiltinOperator_LESS,
         {{B, {2}}, {B, {2}}},
         {{B, {2}}},
         "comparison: inputs of one supported type and a bool output expected"},
        {"GREATER float32 output",
         s::BuiltinOperator_GREATER,
         {kRow, kRow},
         {kRow},
         "comparison: inputs of one supported type and a bool output expected"},
        {"LOGICAL_AND float32",
         s::BuiltinOperator_LOGICAL_AND,
         {kRow, kRow},
         {{B, {2}}},
         "logical operator: inputs of one supported type and a bool output expected"},
        {"LOGICAL_NOT int32",
         s::BuiltinOperator_LOGICAL_NOT,
         {{I32, {2}}},
         {{B, {2}}},
         "LOGICAL_NOT: bool input and output expected"},
        {"SELECT int32 condition",
         s::BuiltinOperator_SELECT,
         {{I32, {2}}, kRow, kRow},
         {kRow},
         "SELECT: bool condition and values and output of one supported type expected"},
        {"SELECT_V2 values of two types",
         s::BuiltinOperator_SELECT_V2,
         {{B, {2}}, kRow, {I32, {2}}},
         {kRow},
         "SELECT_V2: bool condition and values and output of one supported type expected"},
        {"RESHAPE int32 output",
         s::BuiltinOperator_RESHAPE,
         {kRow, {I32, {1}, {2}}},
         {{I32, {2}}},
         "RESHAPE: input and output of one type expected"},
        {"SQUEEZE int8 output",
         s::BuiltinOperator_SQUEEZE,
         {kRow},
         {{I8, {2}}},
         "SQUEEZE: input and output of one type expected"},
        {"EXPAND_DIMS complex64",
         s::BuiltinOperator_EXPAND_DIMS,
         {{C64, {2}}, axis0},
         {{C64, {1, 2}}},
         "EXPAND_DIMS: input and output of one type expected"},
        {"TRANSPOSE complex64",
         s::BuiltinOperator_TRANSPOSE,
         {{C64, {2}}, {I32, {1}, {0}}},
         {{C64, {2}}},
         "TRANSPOSE: input and output of one type and an integer permutation expected"},
        {"PAD int32 output",
         s::BuiltinOperator_PAD,
         {kRow, {I32, {1, 2}, {0, 0}}},
         {{I32, {2}}},
         "PAD: input and output of one type and integer paddings expected"},
        {"PADV2 int32 pad value",
         s::BuiltinOperator_PADV2,
         {kRow, {I32, {1, 2}, {0, 0}}, {I32, {}, {0}}},
         {kRow},
         "PAD: one pad value of the input's type expected"},
        {"SLICE int32 output",
         s::BuiltinOperator_SLICE,
         {kRow, {I32, {1}, {0}}, {I32, {1}, {2}}},
         {{I32, {2}}},
         "SLICE: input and output of one type and integer begin and size expected"},
        {"STRIDED_SLICE int32 output",
         s::BuiltinOperator_STRIDED_SLICE,
         {kRow, {I32, {1}, {0}}, {I32, {1}, {2}}, {I32, {1}, {1}}},
         {{I32, {2}}},
         "STRIDED_SLICE: input and output of one type and integer begin, end and strides expected"},
        {"GATHER float32 indices",
         s::BuiltinOperator_GATHER,
         {kRow, kRow},
         {kRow},
         "GATHER: input and output of one type and integer indices expected"},
        {"PACK int32 second input",
         s::BuiltinOperator_PACK,
         {kRow, {I32, {2}}},
         {{F, {2, 2}}},
         "PACK: inputs of one type and shape expected",
         with(pack)},
        {"PACK int32 output",
         s::BuiltinOperator_PACK,
         {kRow, kRow},
         {{I32, {2, 2}}},
         "PACK: inputs and output of one type expected",
         with(pack)},
        {"UNPACK int32 second output",
         s::BuiltinOperator_UNPACK,
         {{F, {2, 3}}},
         {{F, {3}}, {I32, {3}}},
         "UNPACK: input and outputs of one type expected",
         with(unpack)},
        {"SPLIT_V int32 second output",
         s::BuiltinOperator_SPLIT_V,
         {kRow, {I32, {2}, {1, 1}}, axis0},
         {{F, {1}}, {I32, {1}}},
         "SPLIT_V: input and outputs of one type expected",
         with(splitV)},
        {"TILE int32 output",
         s::BuiltinOperator_TILE,
         {kRow, {I32, {1}, {1}}},
         {{I32, {2}}},
         "TILE: input and output of one type and integer multiples expected"},
        {"CONCATENATION int32 second input",
         s::BuiltinOperator_CONCATENATION,
         {kRow, {I32, {2}}},
         {{F, {4}}},
         "CONCATENATION: inputs and output of one supported type expected",
         with(s::ConcatenationOptionsT{})},
        {"CONCATENATION int16 into int8",
         s::BuiltinOperator_CONCATENATION,
         {{I16, {2}}, {I16, {2}}},
         {{I8, {4}}},
         "CONCATENATION: int16 output with zero point 0 expected",
         with(s::ConcatenationOptionsT{})},
        {"SPLIT complex64 input",
         s::BuiltinOperator_SPLIT,
         {axis0, {C64, {2}}},
         {{C64, {1}}, {C64, {1}}},
         "SPLIT: an integer axis and an input of a plain type expected",
         with(split)},
        {"SPLIT int32 second output",
         s::BuiltinOperator_SPLIT,
         {axis0, kRow},
         {{F, {1}}, {I32, {1}}},
         "SPLIT: outputs of the input's type expected",
         with(split)},
        {"ARG_MAX int16 input",
         s::BuiltinOperator_ARG_MAX,
         {{I16, {2}}, axis0},
         {{I32, {}}},
         "ARG_MAX: a float32, int32, int8, uint8 or bool input, one axis and an int32 or int64 output expected"},
        {"DEQUANTIZE int32",
         s::BuiltinOperator_DEQUANTIZE,
         {{I32, {2}}},
         {kRow},
         "DEQUANTIZE: a float16 input and a float32 output expected"},
    };
    // A fatal googletest assertion leaves just the function it is in, so one failing row does not
    // keep the later ones from running.
    for (const cCase& c : cases)
        expectCase(c);
}

// Every element type of each operator's type set, in a model of that type throughout (a bool output for the
// comparisons, a bool condition for SELECT_V2).
TEST(TfliteTypeRules, AcceptEveryTypeTheOperatorTakes)
{
    // Holds what differs between operators. Label, shapes and output type are worked out in the
    // loop below, so an operator that departs from the common pattern needs an adjustment there as
    // well as a row.
    struct cTaken
    {
        s::BuiltinOperator code;
        // Counts tensors of the model, not values: SELECT_V2 has 3 because its condition is
        // included, and RESHAPE has 1 because its target shape travels in the options.
        int inputs;
        // Given to the inputs and the output alike, apart from the bool tensors of comparisons and
        // of SELECT_V2.
        std::vector<s::TensorType> types;
    };
    // For ADD, SUB and MUL. Int16 is left out because these specs carry no scales, and the refusal
    // test shows ADD turning down int16 without them.
    const std::vector<s::TensorType> wide = {F, I32, I64};
    // For MAXIMUM and MINIMUM, which take the small integer types even without scales. Bool stays
    // out, as the MAXIMUM bool row above is refused.
    const std::vector<s::TensorType> integers = {F, I32, I64, I16, I8, U8};
    // EQUAL and NOT_EQUAL take bool, which the ordering comparisons do not: LESS with bool is
    // among the refusals. Uint8 is absent because EQUAL refuses it when it has no scale.
    const std::vector<s::TensorType> equality = {F, I32, I64, B, I16};
    // These lists mirror the refusals above and have to change together with them. FLOOR_MOD takes
    // int64 where FLOOR_DIV refuses it, ABS and SIGN stop short of int64, and RESHAPE takes
    // complex64 where EXPAND_DIMS does not.
    const std::vector<cTaken> taken = {
        {s::BuiltinOperator_ADD, 2, wide},
        {s::BuiltinOperator_SUB, 2, wide},
        {s::BuiltinOperator_MUL, 2, wide},
        {s::BuiltinOperator_MAXIMUM, 2, integers},
        {s::BuiltinOperator_MINIMUM, 2, integers},
        {s::BuiltinOperator_ABS, 1, {F, I32, I16}},
        {s::BuiltinOperator_NEG, 1, {F, I32, I64, I8, I16}},
        {s::BuiltinOperator_SIGN, 1, {F, I32}},
        {s::BuiltinOperator_SQUARED_DIFFERENCE, 2, {F, I32}},
        {s::BuiltinOperator_FLOOR_DIV, 2, {F, I32, I16, I8}},
        {s::BuiltinOperator_FLOOR_MOD, 2, {F, I32, I64, I16, I8}},
        {s::BuiltinOperator_EQUAL, 2, equality},
        {s::BuiltinOperator_NOT_EQUAL, 2, equality},
        {s::BuiltinOperator_LESS, 2, {F, I32, I64, I16}},
        {s::BuiltinOperator_GREATER_EQUAL, 2, {F, I32, I64, I16}},
        {s::BuiltinOperator_CONCATENATION, 2, {F, I32, I64, U8, I16, B}},
        {s::BuiltinOperator_SELECT_V2, 3, {F, I32, I64, I8, U8, I16, B}},
        {s::BuiltinOperator_SQUEEZE, 1, {F, I32, I64, I8, U8, I16, B}},
        {s::BuiltinOperator_RESHAPE, 1, {F, I32, I64, I8, U8, I16, B, C64}},
    };
    for (const cTaken& t : taken)
        for (const s::TensorType type : t.types) {
            // A comparison added to the table has to be added here too. Otherwise its output would
            // get the input type, and the model would be refused for every type but bool.
            const bool comparison = t.code == s::BuiltinOperator_EQUAL || t.code == s::BuiltinOperator_NOT_EQUAL ||
                                    t.code == s::BuiltinOperator_LESS || t.code == s::BuiltinOperator_GREATER_EQUAL;
            // For LESS and I32 this gives two I32 inputs of shape {2} and a B output of shape {2}.
            // The parentheses after the vector type choose the constructor that repeats one spec,
            // and the std::string is needed because two character pointers cannot be joined with
            // +.
            cCase c{std::string(s::EnumNameBuiltinOperator(t.code)) + " " + s::EnumNameTensorType(type),
                    t.code,
                    std::vector<cSpec>(static_cast<size_t>(t.inputs), cSpec{type, {2}}),
                    {{comparison ? B : type, {2}}},
                    ""};
            // Input 0 is the condition, which stays bool whichever type the two values have. For
            // the bool case this changes nothing.
            if (t.code == s::BuiltinOperator_SELECT_V2)
                c.inputs[0].type = B;
            if (t.code == s::BuiltinOperator_CONCATENATION) {
                // Two inputs of length 2 joined along axis 0 give 2 + 2 = 4, so the common output
                // shape {2} would not fit.
                c.outputs[0].shape = {4};
                // The default options already mean axis 0 and no activation, but the operator
                // still needs an options table to read them from.
                c.options = with(s::ConcatenationOptionsT{});
            }
            if (t.code == s::BuiltinOperator_RESHAPE) {
                s::ReshapeOptionsT reshape;
                // With no second input, the target shape has to come from here. It repeats the
                // input's {2}, so the element count is unchanged.
                reshape.new_shape = {2};
                c.options = with(reshape);
            }
            // Comes after the adjustments because they edit the case in place. The case is built
            // anew for each type, so a changed condition, shape or options table cannot carry over
            // to the next one.
            expectCase(c);
        }
}
} // namespace TfliteTypeRuleCases
