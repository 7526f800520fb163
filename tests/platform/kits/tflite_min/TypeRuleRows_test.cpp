// The type rows of the operators that checked their element types inside their prepares: a tensor of a type the
// row does not take is refused with the message the prepare gave (the rest of the model as the operator wants it),
// and each type the row takes is accepted by rule and prepare alike (the recurrent layers, QUANTIZE, WHILE,
// CALL_ONCE, the variables' reads and writes and STABLEHLO_COMPOSITE, whose models need more, in their own tests).

#include "tests/platform/kits/tflite_min/TypeRuleCases.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace TfliteTypeRowCases {
using namespace TfliteTypeRuleCases;

constexpr auto F16 = s::TensorType_FLOAT16;
constexpr auto RES = s::TensorType_RESOURCE;

// Without constant values modelOf makes this a graph input; the rows also use it as an output,
// where only type and shape are read.
const cSpec kPair{F, {2}};
// An axis given as a scalar: the empty shape means rank 0, while the value list {0} makes it a
// constant that can be read at allocation.
const cSpec kAxis0{I32, {}, {0}};
// The same axis as a 1-D list of one entry, for operators that take several axes or one start
// index per dimension.
const cSpec kAxes0{I32, {1}, {0}};

// The strides of the schema's options start at 0, so each is set to 1. Over tensors of 1x1x1x1x1
// that gives an output of the same shape, and only the element types are left to object to.
s::Conv3DOptionsT conv3DOptions()
{
    s::Conv3DOptionsT o;
    o.stride_d = o.stride_w = o.stride_h = 1;
    return o;
}

// batch_dim stays at its default 0, so seq_dim has to name the other dimension. For a {2, 2} input
// the operator then takes one length per row, as in the rows that pass {1, 1}.
s::ReverseSequenceOptionsT reverseSequenceOptions()
{
    s::ReverseSequenceOptionsT o;
    o.seq_dim = 1;
    return o;
}

// BROADCAST_TO's kernel starts at version 2.
void version2(cModelBuilder& b, s::OperatorT&)
{
    // modelOf calls this hook after it has added the model's one operator, so entry 0 exists and
    // is that operator's code.
    b.model().operator_codes[0]->version = 2;
}

// An IF or STABLEHLO_CASE whose branches are two empty subgraphs.
void emptyBranches(cModelBuilder& b, s::OperatorT& op)
{
    // The main graph is subgraph 0, so these two become 1 and 2, the indices the options below
    // name. The vector holds owning pointers, so growing it does not move the main graph and `op`
    // stays valid.
    b.model().subgraphs.push_back(std::make_unique<s::SubGraphT>());
    b.model().subgraphs.push_back(std::make_unique<s::SubGraphT>());
    // An operator carries only an index into the code table, so the kind has to be looked up
    // there.
    if (b.model().operator_codes[op.opcode_index]->builtin_code == s::BuiltinOperator_IF) {
        s::IfOptionsT o;
        o.then_subgraph_index = 1;
        o.else_subgraph_index = 2;
        op.builtin_options.Set(o);
    } else {
        // The STABLEHLO options belong to the operator's second options union. The `with` helper
        // sets the first one, which is why this is done in a graph hook.
        s::StablehloCaseOptionsT o;
        o.branch_subgraph_indices = {1, 2};
        op.builtin_options_2.Set(o);
    }
}

// Each row goes through modelOf and AllocateTensors and never reaches Invoke. expectCase compares
// the whole list of reported messages with the row's message followed by the general refusal, so a
// row also fails when another check speaks first or an extra message appears.
TEST(TfliteTypeRows, RefuseAWrongElementTypeWithThePreparesMessage)
{
    // A row is label, operator, inputs, outputs, message, then the optional hooks. The message
    // must not be empty, since that would mean acceptance. Keep the other tensors acceptable when
    // adding a row, or another check may answer first. Some rows pin down an order of checks: the
    // recurrent ones give a lone input and no weights yet expect the message about the input, and
    // QUANTIZE from int32 expects the input's message although its output has no scale either.
    const std::vector<cCase> cases = {
        {"LOCAL_RESPONSE_NORMALIZATION int32",
         s::BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION,
         {{I32, {1, 1, 1, 2}}},
         {{I32, {1, 1, 1, 2}}},
         "LOCAL_RESPONSE_NORMALIZATION: a float32 input of rank 4 and a float32 output expected",
         TfliteTypeRuleCases::with(s::LocalResponseNormalizationOptionsT{})},
        {"CONV_3D int32 filter",
         s::BuiltinOperator_CONV_3D,
         {{F, {1, 1, 1, 1, 1}}, {I32, {1, 1, 1, 1, 1}}},
         {{F, {1, 1, 1, 1, 1}}},
         "CONV_3D: float32 tensors expected",
         TfliteTypeRuleCases::with(conv3DOptions())},
        {"CONV_3D_TRANSPOSE int32 bias",
         s::BuiltinOperator_CONV_3D_TRANSPOSE,
         {{I32, {5}, {1, 1, 1, 1, 1}}, {F, {1, 1, 1, 1, 1}}, {F, {1, 1, 1, 1, 1}}, {I32, {1}}},
         {{F, {1, 1, 1, 1, 1}}},
         "CONV_3D_TRANSPOSE: float32 tensors expected",
         TfliteTypeRuleCases::with(conv3DOptions())},
        {"RESIZE_BILINEAR int32",
         s::BuiltinOperator_RESIZE_BILINEAR,
         {{I32, {1, 1, 1, 1}}, {I32, {2}, {2, 2}}},
         {{I32, {1, 2, 2, 1}}},
         "RESIZE_BILINEAR: float32, uint8, int8 or int16 images expected",
         TfliteTypeRuleCases::with(s::ResizeBilinearOptionsT{})},
        {"RESIZE_NEAREST_NEIGHBOR int32 into float32",
         s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR,
         {{I32, {1, 1, 1, 1}}, {I32, {2}, {2, 2}}},
         {{F, {1, 2, 2, 1}}},
         "RESIZE_NEAREST_NEIGHBOR: an input and an output of one type expected",
         TfliteTypeRuleCases::with(s::ResizeNearestNeighborOptionsT{})},
        {"RESIZE_NEAREST_NEIGHBOR bool",
         s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR,
         {{B, {1, 1, 1, 1}}, {I32, {2}, {2, 2}}},
         {{B, {1, 2, 2, 1}}},
         "RESIZE_NEAREST_NEIGHBOR: float32, uint8, int8, int16 or int32 images expected",
         TfliteTypeRuleCases::with(s::ResizeNearestNeighborOptionsT{})},
        // A float32 input names float32 alone; any other input the one supported type.
        {"REDUCE_MAX float32 into int32",
         s::BuiltinOperator_REDUCE_MAX,
         {kPair, kAxes0},
         {{I32, {}}},
         "REDUCE_MAX: float32 tensors expected"},
        {"REDUCE_MIN bool",
         s::BuiltinOperator_REDUCE_MIN,
         {{B, {2}}, kAxes0},
         {{B, {}}},
         "REDUCE_MIN: input and output of one supported type expected"},
        {"REDUCE_PROD bool",
         s::BuiltinOperator_REDUCE_PROD,
         {{B, {2}}, kAxes0},
         {{B, {}}},
         "REDUCE_PROD: input and output of one supported type expected"},
        {"REDUCE_ANY float32",
         s::BuiltinOperator_REDUCE_ANY,
         {kPair, kAxes0},
         {{F, {}}},
         "REDUCE_ANY: float32 tensors expected"},
        {"REDUCE_ALL int32",
         s::BuiltinOperator_REDUCE_ALL,
         {{I32, {2}}, kAxes0},
         {{I32, {}}},
         "REDUCE_ALL: input and output of one supported type expected"},
        {"CUMSUM int16",
         s::BuiltinOperator_CUMSUM,
         {{I16, {2}}, kAxis0},
         {{I16, {2}}},
         "CUMSUM: float32, int32 or int64 input and output of one type expected"},
        {"CUMSUM float32 axis",
         s::BuiltinOperator_CUMSUM,
         {kPair, {F, {}}},
         {kPair},
         "CUMSUM: a scalar int32 axis expected"},
        // The recurrent layers' inputs (their weights and states are checked with their shapes).
        {"UNIDIRECTIONAL_SEQUENCE_LSTM int32 input",
         s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM,
         {{I32, {1, 1, 2}}},
         {{F, {1, 1, 2}}},
         "UNIDIRECTIONAL_SEQUENCE_LSTM: a float32 input of rank 3 and weights of rank 2 expected"},
        {"LSTM int32 input",
         s::BuiltinOperator_LSTM,
         {{I32, {1, 2}}},
         {{F, {1, 2}}},
         "LSTM: a float32 input [batch, inputs] expected"},
        {"BIDIRECTIONAL_SEQUENCE_LSTM int32 input",
         s::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_LSTM,
         {{I32, {1, 1, 2}}},
         {{F, {1, 1, 2}}},
         "BIDIRECTIONAL_SEQUENCE_LSTM: a float32 input of rank 3 expected"},
        {"RNN int32 input",
         s::BuiltinOperator_RNN,
         {{I32, {1, 2}}},
         {{F, {1, 2}}},
         "RNN: a float32 input [batch, inputs] expected"},
        {"UNIDIRECTIONAL_SEQUENCE_RNN int8 input",
         s::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_RNN,
         {{I8, {1, 1, 2}}},
         {{F, {1, 1, 2}}},
         "UNIDIRECTIONAL_SEQUENCE_RNN: a float32 input of rank 3 expected"},
        {"BIDIRECTIONAL_SEQUENCE_RNN int32 input",
         s::BuiltinOperator_BIDIRECTIONAL_SEQUENCE_RNN,
         {{I32, {1, 1, 2}}},
         {{F, {1, 1, 2}}},
         "BIDIRECTIONAL_SEQUENCE_RNN: a float32 input of rank 3 expected"},
        {"SVDF int16 input",
         s::BuiltinOperator_SVDF,
         {{I16, {1, 2}}},
         {{F, {1, 2}}},
         "SVDF: a float32 or int8 input expected"},
        {"ATAN2 int32 x",
         s::BuiltinOperator_ATAN2,
         {kPair, {I32, {2}}},
         {kPair},
         "ATAN2: two float32 inputs of one shape expected"},
        {"GELU int32",
         s::BuiltinOperator_GELU,
         {{I32, {2}}},
         {{I32, {2}}},
         "GELU: input and output of one supported type expected"},
        {"PRELU int32 slopes",
         s::BuiltinOperator_PRELU,
         {kPair, {I32, {2}}},
         {kPair},
         "PRELU: inputs and output of one supported type expected"},
        {"ADD_N int16",
         s::BuiltinOperator_ADD_N,
         {{I16, {2}}, {I16, {2}}},
         {{I16, {2}}},
         "ADD_N: two or more inputs of one shape and of float32 or int32 expected"},
        {"ADD_N int32 third input",
         s::BuiltinOperator_ADD_N,
         {kPair, kPair, {I32, {2}}},
         {kPair},
         "ADD_N: two or more inputs of one shape and of float32 or int32 expected"},
        {"BITWISE_XOR float32",
         s::BuiltinOperator_BITWISE_XOR,
         {kPair, kPair},
         {kPair},
         "BITWISE_XOR: inputs and output of one supported type expected"},
        {"RIGHT_SHIFT int64",
         s::BuiltinOperator_RIGHT_SHIFT,
         {{I64, {2}}, {I64, {2}}},
         {{I64, {2}}},
         "RIGHT_SHIFT: inputs and output of one supported type expected"},
        {"CAST complex64",
         s::BuiltinOperator_CAST,
         {{C64, {2}}},
         {kPair},
         "CAST: input and output of float32, float16, int32, int64, uint8, uint32, int16, int8 or bool expected"},
        {"BITCAST into complex64",
         s::BuiltinOperator_BITCAST,
         {{I64, {2}}},
         {{C64, {2}}},
         "BITCAST: input and output of a numeric or bool type expected"},
        {"ARG_MIN float32 output",
         s::BuiltinOperator_ARG_MIN,
         {kPair, kAxis0},
         {{F, {}}},
         "ARG_MIN: a float32, int32, int8, uint8 or bool input, one axis and an int32 or int64 output expected"},
        {"SHAPE float32 output",
         s::BuiltinOperator_SHAPE,
         {kPair},
         {{F, {1}}},
         "SHAPE: an int32 or int64 output of the options' type expected"},
        {"DEPTH_TO_SPACE int16",
         s::BuiltinOperator_DEPTH_TO_SPACE,
         {{I16, {1, 1, 1, 4}}},
         {{I16, {1, 2, 2, 1}}},
         "DEPTH_TO_SPACE: an NHWC input and an output of one type expected"},
        {"SPACE_TO_DEPTH bool",
         s::BuiltinOperator_SPACE_TO_DEPTH,
         {{B, {1, 2, 2, 1}}},
         {{B, {1, 1, 1, 4}}},
         "SPACE_TO_DEPTH: an NHWC input and an output of one type expected"},
        {"SPACE_TO_BATCH_ND bool",
         s::BuiltinOperator_SPACE_TO_BATCH_ND,
         {{B, {1, 2, 2, 1}}, {I32, {2}, {1, 1}}, {I32, {2, 2}, {0, 0, 0, 0}}},
         {{B, {1, 2, 2, 1}}},
         "SPACE_TO_BATCH_ND: input and output of one supported type, integer block shape and paddings expected"},
        {"BATCH_TO_SPACE_ND float32 block shape",
         s::BuiltinOperator_BATCH_TO_SPACE_ND,
         {{F, {1, 2, 2, 1}}, {F, {2}}, {I32, {2, 2}, {0, 0, 0, 0}}},
         {{F, {1, 2, 2, 1}}},
         "BATCH_TO_SPACE_ND: input and output of one supported type, integer block shape and paddings expected"},
        {"MIRROR_PAD uint32",
         s::BuiltinOperator_MIRROR_PAD,
         {{s::TensorType_UINT32, {2}}, {I32, {1, 2}, {0, 0}}},
         {{s::TensorType_UINT32, {2}}},
         "MIRROR_PAD: input and output of one supported type and integer paddings expected"},
        {"REVERSE_V2 float32 axes",
         s::BuiltinOperator_REVERSE_V2,
         {kPair, kPair},
         {kPair},
         "REVERSE_V2: input and output of one type and a 1-D integer axis tensor expected"},
        {"REVERSE_SEQUENCE int8",
         s::BuiltinOperator_REVERSE_SEQUENCE,
         {{I8, {2, 2}}, {I32, {2}, {1, 1}}},
         {{I8, {2, 2}}},
         "REVERSE_SEQUENCE: input and output of one type and 1-D integer lengths expected",
         TfliteTypeRuleCases::with(reverseSequenceOptions())},
        {"GATHER_ND uint32 params",
         s::BuiltinOperator_GATHER_ND,
         {{s::TensorType_UINT32, {2}}, {I32, {1, 1}, {0}}},
         {{s::TensorType_UINT32, {1}}},
         "GATHER_ND: params and output of one type and integer indices expected"},
        {"GATHER_ND float32 indices",
         s::BuiltinOperator_GATHER_ND,
         {kPair, {F, {1, 1}}},
         {{F, {1}}},
         "GATHER_ND: params and output of one type and integer indices expected"},
        {"SCATTER_ND int16 updates",
         s::BuiltinOperator_SCATTER_ND,
         {{I32, {1, 1}, {0}}, {I16, {1}}, {I32, {1}, {2}}},
         {{I16, {2}}},
         "SCATTER_ND: integer indices and updates and output of one supported type expected"},
        {"SPARSE_TO_DENSE float32 indices",
         s::BuiltinOperator_SPARSE_TO_DENSE,
         {{F, {1}}, {I32, {1}, {2}}, {F, {1}}, {F, {}}},
         {kPair},
         "SPARSE_TO_DENSE: integer indices and values, default and output of one supported type expected"},
        {"DYNAMIC_UPDATE_SLICE uint8",
         s::BuiltinOperator_DYNAMIC_UPDATE_SLICE,
         {{U8, {2}}, {U8, {1}}, kAxes0},
         {{U8, {2}}},
         "DYNAMIC_UPDATE_SLICE: operand, update and output of one type and integer start indices expected"},
        {"BROADCAST_TO complex64",
         s::BuiltinOperator_BROADCAST_TO,
         {{C64, {1}}, {I32, {1}, {2}}},
         {{C64, {2}}},
         "BROADCAST_TO: input and output of one type expected",
         nullptr,
         version2},
        {"BROADCAST_ARGS float32",
         s::BuiltinOperator_BROADCAST_ARGS,
         {{F, {1}}, {F, {1}}},
         {{F, {1}}},
         "BROADCAST_ARGS: two 1-D shapes and an output of one integer type expected"},
        {"FILL uint8",
         s::BuiltinOperator_FILL,
         {{I32, {1}, {2}}, {U8, {}}},
         {{U8, {2}}},
         "FILL: a scalar value and an output of one type expected"},
        {"RANGE int32 delta of float32",
         s::BuiltinOperator_RANGE,
         {{I32, {}, {0}}, {I32, {}, {2}}, {F, {}}},
         {{I32, {2}}},
         "RANGE: start, limit, delta and output of one type expected"},
        {"ZEROS_LIKE int8",
         s::BuiltinOperator_ZEROS_LIKE,
         {{I8, {2}}},
         {{I8, {2}}},
         "ZEROS_LIKE: an input and output of float32, int32 or int64 expected"},
        {"RANK float32 output",
         s::BuiltinOperator_RANK,
         {kPair},
         {{F, {}}},
         "RANK: an input and an int32 output expected"},
        {"MATRIX_DIAG complex64",
         s::BuiltinOperator_MATRIX_DIAG,
         {{C64, {2}}},
         {{C64, {2, 2}}},
         "MATRIX_DIAG: input and output of one type, the input of rank 1 or more expected"},
        {"MATRIX_SET_DIAG int32 diagonal",
         s::BuiltinOperator_MATRIX_SET_DIAG,
         {{F, {2, 2}}, {I32, {2}}},
         {{F, {2, 2}}},
         "MATRIX_SET_DIAG: input, diagonal and output of one type, the input of rank 2 or more expected"},
        {"EMBEDDING_LOOKUP float32 ids",
         s::BuiltinOperator_EMBEDDING_LOOKUP,
         {{F, {1}}, {F, {2, 2}}},
         {{F, {1, 2}}},
         "EMBEDDING_LOOKUP: 1-D int32 ids and a table of rank 2 or more expected"},
        {"EMBEDDING_LOOKUP int32 table",
         s::BuiltinOperator_EMBEDDING_LOOKUP,
         {{I32, {1}, {0}}, {I32, {2, 2}}},
         {{I32, {1, 2}}},
         "EMBEDDING_LOOKUP: a float32, int8 or uint8 table and an output of its type or float32 expected"},
        {"REAL float32 input",
         s::BuiltinOperator_REAL,
         {kPair},
         {kPair},
         "REAL, IMAG: a complex64 input and a float32 output expected"},
        {"IMAG complex64 output",
         s::BuiltinOperator_IMAG,
         {{C64, {2}}},
         {{C64, {2}}},
         "REAL, IMAG: a complex64 input and a float32 output expected"},
        {"TOPK_V2 int64 indices",
         s::BuiltinOperator_TOPK_V2,
         {kPair, {I32, {}, {1}}},
         {{F, {1}}, {I64, {1}}},
         "TOPK_V2: values of float32 or an integer type and int32 indices expected"},
        {"SEGMENT_SUM int64 data",
         s::BuiltinOperator_SEGMENT_SUM,
         {{I64, {2}}, {I32, {2}, {0, 0}}},
         {{I64, {1}}},
         "SEGMENT_SUM: float32 or int32 data and output and int32 segment ids expected"},
        {"UNSORTED_SEGMENT_MAX float32 ids",
         s::BuiltinOperator_UNSORTED_SEGMENT_MAX,
         {kPair, kPair, {I32, {}, {2}}},
         {kPair},
         "UNSORTED_SEGMENT_MAX: float32 or int32 data and output and int32 segment ids expected"},
        {"BUCKETIZE int64 output",
         s::BuiltinOperator_BUCKETIZE,
         {kPair},
         {{I64, {2}}},
         "BUCKETIZE: a float32, int32 or int64 input and an int32 output expected"},
        {"ONE_HOT float32 indices",
         s::BuiltinOperator_ONE_HOT,
         {kPair, {I32, {}, {2}}, {F, {}}, {F, {}}},
         {{F, {2, 2}}},
         "ONE_HOT: int32 or int64 indices expected"},
        {"ONE_HOT int32 off value",
         s::BuiltinOperator_ONE_HOT,
         {{I32, {2}}, {I32, {}, {2}}, {F, {}}, {I32, {}}},
         {{F, {2, 2}}},
         "ONE_HOT: on and off values of the output's type expected"},
        {"QUANTIZE into int32",
         s::BuiltinOperator_QUANTIZE,
         {kPair},
         {{I32, {2}}},
         "QUANTIZE: an int8, uint8 or int16 output with one scale and zero point expected"},
        {"QUANTIZE from int32",
         s::BuiltinOperator_QUANTIZE,
         {{I32, {2}}},
         {{I8, {2}}},
         "QUANTIZE: a float32 input, or an integer one with a usable scale, expected"},
        {"FAKE_QUANT int32",
         s::BuiltinOperator_FAKE_QUANT,
         {{I32, {2}}},
         {{I32, {2}}},
         "FAKE_QUANT: input and output of one supported type expected"},
        {"RANDOM_UNIFORM int32 output",
         s::BuiltinOperator_RANDOM_UNIFORM,
         {{I32, {1}, {2}}},
         {{I32, {2}}},
         "RANDOM_UNIFORM: a float32 output expected"},
        {"RANDOM_STANDARD_NORMAL float16 output",
         s::BuiltinOperator_RANDOM_STANDARD_NORMAL,
         {{I32, {1}, {2}}},
         {{F16, {2}}},
         "RANDOM_STANDARD_NORMAL: a float32 output expected"},
        {"MULTINOMIAL int32 logits",
         s::BuiltinOperator_MULTINOMIAL,
         {{I32, {1, 2}}, {I32, {}, {1}}},
         {{I32, {1, 1}}},
         "MULTINOMIAL: float32 logits of rank 2 expected"},
        {"MULTINOMIAL float32 output",
         s::BuiltinOperator_MULTINOMIAL,
         {{F, {1, 2}}, {I32, {}, {1}}},
         {{F, {1, 1}}},
         "MULTINOMIAL: an int32 or int64 output expected"},
        {"IF int32 condition",
         s::BuiltinOperator_IF,
         {{I32, {}}},
         {},
         "IF: a bool condition of one element expected",
         nullptr,
         emptyBranches},
        {"STABLEHLO_CASE int64 index",
         s::BuiltinOperator_STABLEHLO_CASE,
         {{I64, {}}},
         {},
         "STABLEHLO_CASE: an int32 index of one element expected",
         nullptr,
         emptyBranches},
        {"VAR_HANDLE int32 output",
         s::BuiltinOperator_VAR_HANDLE,
         {},
         {{I32, {}}},
         "VAR_HANDLE: one resource output expected"},
        {"READ_VARIABLE int32 handle",
         s::BuiltinOperator_READ_VARIABLE,
         {{I32, {}}},
         {kPair},
         "READ_VARIABLE: a resource handle and one output expected"},
        {"ASSIGN_VARIABLE a handle as the value",
         s::BuiltinOperator_ASSIGN_VARIABLE,
         {{RES, {}}, {RES, {}}},
         {},
         "ASSIGN_VARIABLE: a resource handle, a value and no outputs expected"},
    };
    // A fatal failure inside expectCase ends only that case, so one run reports all the rows that
    // went wrong, each under its label.
    for (const cCase& c : cases)
        expectCase(c);
}

// A model of the operator over one element type, whole: options, constant parameters and shapes it accepts.
struct cTaken
{
    // The operator's name; the loop at the end appends the type's name to it.
    std::string label;
    // The types to try, one model for each. A type the operator refuses does not belong here, as
    // each entry is expected to allocate.
    std::vector<s::TensorType> types;
    // Builds the case for one type. It leaves the label empty for the loop to fill in, and the
    // message empty because that is how expectCase knows a case must be accepted.
    std::function<cCase(s::TensorType)> model;
};

// For operators that keep shape and type: one input and one output, both of two elements of `t`.
cCase unary(s::BuiltinOperator code, s::TensorType t)
{
    return {"", code, {{t, {2}}}, {{t, {2}}}, ""};
}

// Two inputs of one shape, so no broadcasting comes into play.
cCase binary(s::BuiltinOperator code, s::TensorType t)
{
    return {"", code, {{t, {2}}, {t, {2}}}, {{t, {2}}}, ""};
}

// Reducing the only axis of a {2} input leaves a scalar, hence the empty output shape. No options
// are set, so the reduced dimension is not kept.
cCase reduction(s::BuiltinOperator code, s::TensorType t)
{
    return {"", code, {{t, {2}}, kAxes0}, {{t, {}}}, ""};
}

// The ids {0, 1} put each element in a segment of its own, and the third input gives the number of
// segments, 2, which is the output's length. Ids and count stay int32 whatever `t` is.
cCase segments(s::BuiltinOperator code, s::TensorType t)
{
    return {"", code, {{t, {2}}, {I32, {2}, {0, 1}}, {I32, {}, {2}}}, {{t, {2}}}, ""};
}

// Takes the case by value and returns the changed copy, so the row's own expression is left alone.
// The options are held inside the hook, which hands a fresh copy to the operator each time a model
// is built.
template <class Options> cCase withOptions(cCase c, Options o)
{
    c.options = TfliteTypeRuleCases::with(o);
    return c;
}

// The counterpart of the refusals: a type dropped from a rule, or taken by the rule but refused by
// the prepare, fails here at AllocateTensors. The kernels are not run, so graph inputs need no
// values.
TEST(TfliteTypeRows, AcceptEveryTypeTheRowTakes)
{
    // The type lists that several rows share. Changing one changes what all its rows claim to
    // accept, so an operator that differs by one type needs a list of its own.
    const std::vector<s::TensorType> plain = {F, I32, I64, I8, U8, I16, B};
    // `plain` without bool, for operators that order or multiply their elements.
    const std::vector<s::TensorType> numbers = {F, I32, I64, I16, I8, U8};
    const auto u32 = s::TensorType_UINT32;
    // `plain` with float16 and uint32 added: nine types, used for both directions of CAST and for
    // BITCAST.
    const std::vector<s::TensorType> castable = {F, F16, I32, I64, U8, u32, I16, I8, B};
    // `plain` with float16 added, but not uint32.
    const std::vector<s::TensorType> plainOrHalf = {F, I32, I64, I8, U8, I16, B, F16};
    s::DepthToSpaceOptionsT depthToSpace;
    // A block of 2 turns four channels of one pixel into 2 x 2 pixels of one channel. The default
    // of 0 would describe no block at all.
    depthToSpace.block_size = 2;
    s::SpaceToDepthOptionsT spaceToDepth;
    spaceToDepth.block_size = 2;
    s::ArgMinOptionsT argMin;
    // Has to agree with the type of the output tensor in the ARG_MIN row, which is int32 for all
    // its input types.
    argMin.output_type = s::TensorType_INT32;
    s::BucketizeOptionsT bucketize;
    // A single boundary is enough: it splits the numbers into two buckets, and the output holds
    // int32 bucket numbers.
    bucketize.boundaries = {0.0f};
    s::FakeQuantOptionsT fakeQuant;
    // min and max both default to 0, which is no range to quantise over; -1 to 1 with 8 bits gives
    // a proper one.
    fakeQuant.min = -1.0f;
    fakeQuant.max = 1.0f;
    fakeQuant.num_bits = 8;
    s::VarHandleOptionsT varHandle;
    // The handle is identified by a name, so the model is given one.
    varHandle.shared_name = "v";
    // The rows that need prepared options capture them by value, so each function owns its copy.
    // Types written out in a row apply to that operator alone.
    const std::vector<cTaken> taken = {
        {"LOCAL_RESPONSE_NORMALIZATION",
         {F},
         [](s::TensorType t) {
             // Normalisation works across the last dimension, here two channels, and leaves the
             // shape unchanged.
             return withOptions(
                 cCase{
                     "", s::BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION, {{t, {1, 1, 1, 2}}}, {{t, {1, 1, 1, 2}}}, ""},
                 s::LocalResponseNormalizationOptionsT{});
         }},
        {"CONV_3D",
         {F},
         [](s::TensorType t) {
             // This row includes the optional bias, one element for the filter's one output
             // channel, so all four tensors have the type under test. The refusal row for CONV_3D
             // goes without it.
             return withOptions(cCase{"",
                                      s::BuiltinOperator_CONV_3D,
                                      {{t, {1, 1, 1, 1, 1}}, {t, {1, 1, 1, 1, 1}}, {t, {1}}},
                                      {{t, {1, 1, 1, 1, 1}}},
                                      ""},
                                conv3DOptions());
         }},
        {"CONV_3D_TRANSPOSE",
         {F},
         [](s::TensorType t) {
             // The first input is the wanted output shape and stays int32 whatever `t` is. The
             // filter comes second and the data third; the bias is left out here, while the
             // refusal row has one.
             return withOptions(cCase{"",
                                      s::BuiltinOperator_CONV_3D_TRANSPOSE,
                                      {{I32, {5}, {1, 1, 1, 1, 1}}, {t, {1, 1, 1, 1, 1}}, {t, {1, 1, 1, 1, 1}}},
                                      {{t, {1, 1, 1, 1, 1}}},
                                      ""},
                                conv3DOptions());
         }},
        {"RESIZE_BILINEAR",
         {F, U8, I8, I16},
         [](s::TensorType t) {
             // The size input {2, 2} replaces height and width, so {1, 1, 1, 1} becomes {1, 2, 2,
             // 1}. Being constant, it lets the output shape be settled at allocation.
             return withOptions(cCase{"",
                                      s::BuiltinOperator_RESIZE_BILINEAR,
                                      {{t, {1, 1, 1, 1}}, {I32, {2}, {2, 2}}},
                                      {{t, {1, 2, 2, 1}}},
                                      ""},
                                s::ResizeBilinearOptionsT{});
         }},
        {"RESIZE_NEAREST_NEIGHBOR",
         {F, U8, I8, I16, I32},
         [](s::TensorType t) {
             // The same shapes as for RESIZE_BILINEAR, but the list has int32 as well, since
             // picking a neighbour needs no arithmetic on the pixels.
             return withOptions(cCase{"",
                                      s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR,
                                      {{t, {1, 1, 1, 1}}, {I32, {2}, {2, 2}}},
                                      {{t, {1, 2, 2, 1}}},
                                      ""},
                                s::ResizeNearestNeighborOptionsT{});
         }},
        {"REDUCE_MAX", numbers, [](s::TensorType t) { return reduction(s::BuiltinOperator_REDUCE_MAX, t); }},
        {"REDUCE_MIN", numbers, [](s::TensorType t) { return reduction(s::BuiltinOperator_REDUCE_MIN, t); }},
        {"REDUCE_PROD", {F, I32, I64}, [](s::TensorType t) { return reduction(s::BuiltinOperator_REDUCE_PROD, t); }},
        {"REDUCE_ANY", {B}, [](s::TensorType t) { return reduction(s::BuiltinOperator_REDUCE_ANY, t); }},
        {"REDUCE_ALL", {B}, [](s::TensorType t) { return reduction(s::BuiltinOperator_REDUCE_ALL, t); }},
        {"CUMSUM",
         {F, I32, I64},
         [](s::TensorType t) {
             // The scalar form of the axis is used here, as CUMSUM's own message demands; the
             // reductions take the 1-D form.
             return cCase{"", s::BuiltinOperator_CUMSUM, {{t, {2}}, kAxis0}, {{t, {2}}}, ""};
         }},
        {"ATAN2", {F}, [](s::TensorType t) { return binary(s::BuiltinOperator_ATAN2, t); }},
        {"GELU", {F}, [](s::TensorType t) { return unary(s::BuiltinOperator_GELU, t); }},
        {"PRELU", {F}, [](s::TensorType t) { return binary(s::BuiltinOperator_PRELU, t); }},
        {"ADD_N", {F, I32}, [](s::TensorType t) { return binary(s::BuiltinOperator_ADD_N, t); }},
        {"BITWISE_XOR",
         {I8, U8, I16, I32, u32},
         [](s::TensorType t) { return binary(s::BuiltinOperator_BITWISE_XOR, t); }},
        {"RIGHT_SHIFT",
         {I8, U8, I16, I32, u32},
         [](s::TensorType t) { return binary(s::BuiltinOperator_RIGHT_SHIFT, t); }},
        {"CAST from", castable,
         [](s::TensorType t) {
             // The output is held at float32 while the input varies. With the next row this makes
             // 9 + 9 models instead of the 81 pairs, enough to show each type once on either side.
             return cCase{"", s::BuiltinOperator_CAST, {{t, {2}}}, {{F, {2}}}, ""};
         }},
        {"CAST to", castable,
         [](s::TensorType t) {
             return cCase{"", s::BuiltinOperator_CAST, {{F, {2}}}, {{t, {2}}}, ""};
         }},
        {"BITCAST", castable, [](s::TensorType t) { return unary(s::BuiltinOperator_BITCAST, t); }},
        {"ARG_MIN",
         {F, I32, I8, U8, B},
         [argMin](s::TensorType t) {
             // Searching along the only axis removes it, so the output is a scalar. Its type comes
             // from the options and not from `t`.
             return withOptions(cCase{"", s::BuiltinOperator_ARG_MIN, {{t, {2}}, kAxis0}, {{I32, {}}}, ""}, argMin);
         }},
        {"SHAPE",
         {F, C64, B},
         [](s::TensorType t) {
             // The result has one entry per input dimension, so a rank 1 input gives a shape of
             // {1}. The elements are not looked at, which is why even complex64 is accepted.
             return cCase{"", s::BuiltinOperator_SHAPE, {{t, {2}}}, {{I32, {1}}}, ""};
         }},
        {"DEPTH_TO_SPACE",
         {F, U8, I8, I32, I64},
         [depthToSpace](s::TensorType t) {
             // Four channels at block size 2 give 4 / (2 * 2) = 1 channel, and 1 x 1 pixels become
             // 2 x 2.
             return withOptions(
                 cCase{"", s::BuiltinOperator_DEPTH_TO_SPACE, {{t, {1, 1, 1, 4}}}, {{t, {1, 2, 2, 1}}}, ""},
                 depthToSpace);
         }},
        {"SPACE_TO_DEPTH",
         {F, U8, I8, I32, I64},
         [spaceToDepth](s::TensorType t) {
             // The reverse: height and width are each divided by 2, and the one channel is
             // multiplied by 2 * 2.
             return withOptions(
                 cCase{"", s::BuiltinOperator_SPACE_TO_DEPTH, {{t, {1, 2, 2, 1}}}, {{t, {1, 1, 1, 4}}}, ""},
                 spaceToDepth);
         }},
        {"SPACE_TO_BATCH_ND",
         {F, U8, I8, I16, I32, I64},
         [](s::TensorType t) {
             // A block shape of {1, 1} and zero paddings move nothing: the batch stays 1 * 1 * 1 =
             // 1 and the image 2 x 2, so input and output shapes are equal.
             return cCase{"",
                          s::BuiltinOperator_SPACE_TO_BATCH_ND,
                          {{t, {1, 2, 2, 1}}, {I32, {2}, {1, 1}}, {I32, {2, 2}, {0, 0, 0, 0}}},
                          {{t, {1, 2, 2, 1}}},
                          ""};
         }},
        {"BATCH_TO_SPACE_ND",
         {F, U8, I8, I16, I32, I64},
         [](s::TensorType t) {
             // The third input holds crops here. With zeros, and with blocks of 1, the shape is
             // again unchanged.
             return cCase{"",
                          s::BuiltinOperator_BATCH_TO_SPACE_ND,
                          {{t, {1, 2, 2, 1}}, {I32, {2}, {1, 1}}, {I32, {2, 2}, {0, 0, 0, 0}}},
                          {{t, {1, 2, 2, 1}}},
                          ""};
         }},
        {"MIRROR_PAD", plain,
         [](s::TensorType t) {
             // The paddings have one row per input dimension, before and after, hence {1, 2} for a
             // rank 1 input. Two zeros keep the length at 0 + 2 + 0 = 2.
             return withOptions(
                 cCase{"", s::BuiltinOperator_MIRROR_PAD, {{t, {2}}, {I32, {1, 2}, {0, 0}}}, {{t, {2}}}, ""},
                 s::MirrorPadOptionsT{});
         }},
        {"REVERSE_V2", plain,
         [](s::TensorType t) {
             // The axis must be a 1-D tensor even when there is just one, so this uses kAxes0 and
             // not kAxis0.
             return cCase{"", s::BuiltinOperator_REVERSE_V2, {{t, {2}}, kAxes0}, {{t, {2}}}, ""};
         }},
        {"REVERSE_SEQUENCE",
         {F, I32, I64, U8, I16},
         [](s::TensorType t) {
             // Two rows and two lengths, one per row. Each length of 1 lies within the row's 2
             // elements.
             return withOptions(
                 cCase{"", s::BuiltinOperator_REVERSE_SEQUENCE, {{t, {2, 2}}, {I32, {2}, {1, 1}}}, {{t, {2, 2}}}, ""},
                 reverseSequenceOptions());
         }},
        {"GATHER_ND", plain,
         [](s::TensorType t) {
             // The last dimension of the indices is the length of one index tuple. {1, 1} is thus
             // one tuple of one coordinate, which picks a single element of `params` and gives the
             // output shape {1}.
             return cCase{"", s::BuiltinOperator_GATHER_ND, {{t, {2}}, {I32, {1, 1}, {0}}}, {{t, {1}}}, ""};
         }},
        {"SCATTER_ND",
         {F, I32, I64, I8, U8, B},
         [](s::TensorType t) {
             // The order is indices, updates, shape, so the type under test is on the second
             // input. One update goes to index 0 of an output whose length, 2, comes from the
             // constant shape.
             return cCase{
                 "", s::BuiltinOperator_SCATTER_ND, {{I32, {1, 1}, {0}}, {t, {1}}, {I32, {1}, {2}}}, {{t, {2}}}, ""};
         }},
        {"SPARSE_TO_DENSE",
         {F, I32, I64, I8, U8, B},
         [](s::TensorType t) {
             // The inputs are indices, output shape, values and default. Values, default and
             // output must share `t`: element 0 is taken from the values and element 1 from the
             // default.
             return cCase{"",
                          s::BuiltinOperator_SPARSE_TO_DENSE,
                          {{I32, {1}, {0}}, {I32, {1}, {2}}, {t, {1}}, {t, {}}},
                          {{t, {2}}},
                          ""};
         }},
        {"DYNAMIC_UPDATE_SLICE",
         {F, I32, I64, I8, I16, B},
         [](s::TensorType t) {
             // An update of one element at start 0 fits into the operand's two. The start indices
             // have one entry per operand dimension.
             return cCase{"", s::BuiltinOperator_DYNAMIC_UPDATE_SLICE, {{t, {2}}, {t, {1}}, kAxes0}, {{t, {2}}}, ""};
         }},
        {"BROADCAST_TO", plainOrHalf,
         [](s::TensorType t) {
             // A dimension of 1 is stretched to the constant target shape {2}.
             cCase c{"", s::BuiltinOperator_BROADCAST_TO, {{t, {1}}, {I32, {1}, {2}}}, {{t, {2}}}, ""};
             // An operator code has version 1 unless it is told otherwise, so the hook is needed
             // for acceptance as much as for the refusal row.
             c.graph = version2;
             return c;
         }},
        {"BROADCAST_ARGS",
         {I32, I64},
         [](s::TensorType t) {
             // The two inputs are shapes themselves and are not constants here. Only their lengths
             // matter for allocation: the output has the longer of the two, max(1, 1) = 1.
             return cCase{"", s::BuiltinOperator_BROADCAST_ARGS, {{t, {1}}, {t, {1}}}, {{t, {1}}}, ""};
         }},
        {"FILL",
         {F, I32, I64, I8, I16, B},
         [](s::TensorType t) {
             // The first input holds the dimensions and stays int32; the type under test is that
             // of the scalar value and of the output.
             return cCase{"", s::BuiltinOperator_FILL, {{I32, {1}, {2}}, {t, {}}}, {{t, {2}}}, ""};
         }},
        {"RANGE",
         {I32},
         [](s::TensorType t) {
             // (2 - 0) / 1 = 2 elements. modelOf writes constants as int32 and ignores the type
             // given beside them, so these three inputs fit int32 only; another type in the list
             // would build a model of mixed types.
             return cCase{"", s::BuiltinOperator_RANGE, {{t, {}, {0}}, {t, {}, {2}}, {t, {}, {1}}}, {{t, {2}}}, ""};
         }},
        {"ZEROS_LIKE", {F, I32, I64}, [](s::TensorType t) { return unary(s::BuiltinOperator_ZEROS_LIKE, t); }},
        {"RANK",
         {F, C64, B},
         [](s::TensorType t) {
             // The output is one int32 number whatever goes in, so `t` appears on the input alone.
             return cCase{"", s::BuiltinOperator_RANK, {{t, {2}}}, {{I32, {}}}, ""};
         }},
        {"MATRIX_DIAG", plainOrHalf,
         [](s::TensorType t) {
             // A vector of 2 becomes the diagonal of a 2 x 2 matrix, one rank higher than the
             // input.
             return cCase{"", s::BuiltinOperator_MATRIX_DIAG, {{t, {2}}}, {{t, {2, 2}}}, ""};
         }},
        {"MATRIX_SET_DIAG", plain,
         [](s::TensorType t) {
             // The diagonal has min(2, 2) = 2 elements for a 2 x 2 matrix.
             return cCase{"", s::BuiltinOperator_MATRIX_SET_DIAG, {{t, {2, 2}}, {t, {2}}}, {{t, {2, 2}}}, ""};
         }},
        {"EMBEDDING_LOOKUP",
         {F, I8, U8},
         [](s::TensorType t) {
             // One id selects one row of the 2 x 2 table, so the output is {1, 2}. The table and
             // the output share `t`; the ids are int32 in all cases.
             return cCase{"", s::BuiltinOperator_EMBEDDING_LOOKUP, {{I32, {1}, {0}}, {t, {2, 2}}}, {{t, {1, 2}}}, ""};
         }},
        {"REAL",
         {C64},
         [](s::TensorType t) {
             // Input and output types differ by design: `t` is complex64, and its parts are
             // float32.
             return cCase{"", s::BuiltinOperator_REAL, {{t, {2}}}, {{F, {2}}}, ""};
         }},
        {"IMAG",
         {C64},
         [](s::TensorType t) {
             return cCase{"", s::BuiltinOperator_IMAG, {{t, {2}}}, {{F, {2}}}, ""};
         }},
        {"TOPK_V2", numbers,
         [](s::TensorType t) {
             // k is the constant 1, so both outputs have one element. The values follow `t`, while
             // the indices are int32 whatever the data is.
             return cCase{"", s::BuiltinOperator_TOPK_V2, {{t, {2}}, {I32, {}, {1}}}, {{t, {1}}, {I32, {1}}}, ""};
         }},
        {"SEGMENT_SUM",
         {F, I32},
         [](s::TensorType t) {
             // Both ids are 0, so the two elements fall into one segment. The output length is the
             // last id plus one, 0 + 1 = 1, and the ids are constant so that it can be worked out
             // at allocation.
             return cCase{"", s::BuiltinOperator_SEGMENT_SUM, {{t, {2}}, {I32, {2}, {0, 0}}}, {{t, {1}}}, ""};
         }},
        {"UNSORTED_SEGMENT_SUM",
         {F, I32},
         [](s::TensorType t) { return segments(s::BuiltinOperator_UNSORTED_SEGMENT_SUM, t); }},
        {"UNSORTED_SEGMENT_PROD",
         {F, I32},
         [](s::TensorType t) { return segments(s::BuiltinOperator_UNSORTED_SEGMENT_PROD, t); }},
        {"UNSORTED_SEGMENT_MAX",
         {F, I32},
         [](s::TensorType t) { return segments(s::BuiltinOperator_UNSORTED_SEGMENT_MAX, t); }},
        {"UNSORTED_SEGMENT_MIN",
         {F, I32},
         [](s::TensorType t) { return segments(s::BuiltinOperator_UNSORTED_SEGMENT_MIN, t); }},
        {"BUCKETIZE",
         {F, I32, I64},
         [bucketize](s::TensorType t) {
             // The input's type varies; the bucket numbers keep the input's shape and are int32.
             return withOptions(cCase{"", s::BuiltinOperator_BUCKETIZE, {{t, {2}}}, {{I32, {2}}}, ""}, bucketize);
         }},
        {"ONE_HOT", plain,
         [](s::TensorType t) {
             // `t` is the type of the on value, the off value and the output; the indices stay
             // int32. Two indices at depth 2 give {2, 2}, the same shape wherever the new axis is
             // placed.
             return withOptions(
                 cCase{
                     "", s::BuiltinOperator_ONE_HOT, {{I32, {2}}, {I32, {}, {2}}, {t, {}}, {t, {}}}, {{t, {2, 2}}}, ""},
                 s::OneHotOptionsT{});
         }},
        {"ONE_HOT int64 indices",
         {I64},
         [](s::TensorType t) {
             // Here `t` is the type of the indices, the other side of ONE_HOT's rule, and the on
             // and off values are held at float32.
             return withOptions(
                 cCase{"", s::BuiltinOperator_ONE_HOT, {{t, {2}}, {I32, {}, {2}}, {F, {}}, {F, {}}}, {{F, {2, 2}}}, ""},
                 s::OneHotOptionsT{});
         }},
        {"FAKE_QUANT",
         {F},
         [fakeQuant](s::TensorType t) { return withOptions(unary(s::BuiltinOperator_FAKE_QUANT, t), fakeQuant); }},
        {"RANDOM_UNIFORM",
         {F},
         [](s::TensorType t) {
             // The constant input is the wanted shape, so the output has 2 elements; the type
             // under test is the output's.
             return cCase{"", s::BuiltinOperator_RANDOM_UNIFORM, {{I32, {1}, {2}}}, {{t, {2}}}, ""};
         }},
        {"RANDOM_STANDARD_NORMAL",
         {F},
         [](s::TensorType t) {
             return cCase{"", s::BuiltinOperator_RANDOM_STANDARD_NORMAL, {{I32, {1}, {2}}}, {{t, {2}}}, ""};
         }},
        {"MULTINOMIAL",
         {I32, I64},
         [](s::TensorType t) {
             // One batch of two logits and one sample per batch give {1, 1}. The logits stay
             // float32, and `t` is the type of the drawn class numbers.
             return cCase{"", s::BuiltinOperator_MULTINOMIAL, {{F, {1, 2}}, {I32, {}, {1}}}, {{t, {1, 1}}}, ""};
         }},
        {"IF",
         {B},
         [](s::TensorType t) {
             // A condition with nothing to pass on and nothing to return matches the empty
             // branches. The options hook is null because emptyBranches sets the options together
             // with the subgraphs they refer to.
             return cCase{"", s::BuiltinOperator_IF, {{t, {}}}, {}, "", nullptr, emptyBranches};
         }},
        {"STABLEHLO_CASE",
         {I32},
         [](s::TensorType t) {
             // The same arrangement, with an int32 branch index in place of the bool condition.
             return cCase{"", s::BuiltinOperator_STABLEHLO_CASE, {{t, {}}}, {}, "", nullptr, emptyBranches};
         }},
        {"VAR_HANDLE",
         {RES},
         [varHandle](s::TensorType t) {
             // This model has no inputs at all: the handle is made by the operator and is its only
             // output.
             return withOptions(cCase{"", s::BuiltinOperator_VAR_HANDLE, {}, {{t, {}}}, ""}, varHandle);
         }},
    };
    for (const cTaken& t : taken)
        for (const s::TensorType type : t.types) {
            // A new case is built for each type, so neither a label nor a hook carries over from
            // the type before.
            cCase c = t.model(type);
            // Gives labels such as "REDUCE_ANY BOOL", which tell in a failure's trace which type
            // of the list was refused.
            c.label = t.label + " " + s::EnumNameTensorType(type);
            expectCase(c);
        }
}
} // namespace TfliteTypeRowCases
