// More element types the reference kernels take: uint32 through the moves, the selections, the bitwise operators,
// CAST, BITCAST and WHERE; bool through GATHER_ND and MIRROR_PAD; int16 GATHER indices; complex64 MUL; float16
// through the moves the older runtime runs; and CAST from float32 saturating at each integer type's ends.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace TflitePlainTypesMoreCases {
using namespace TinyTfliteTyped;

// Feeds small models to the interpreter and compares the results with expected values, held as
// doubles whatever the tensor type. Most tests are tables of cTypedCase rows passed to
// runTypedCase. The complex64 and float16 tests build their own models with cModelBuilder and meet
// in expectFloatOutput, which loads, allocates, fills the inputs, invokes and compares, in that
// order. Tests of refusals stop at the failing AllocateTensors and search the collected messages.
// The tests share constants and helpers but no mutable state, so each can run alone.
constexpr auto U32 = tfs::TensorType_UINT32;
constexpr auto F16 = tfs::TensorType_FLOAT16;
constexpr auto C64 = tfs::TensorType_COMPLEX64;
// 2^32 - 1. A double holds each uint32 exactly, which is why tables of doubles can state these
// values without loss.
constexpr double kTopU32 = 4294967295.0;

TEST(TflitePlainTypesMore, Uint32MovesKeepEveryBit)
{
    // Several values sit at or above 2^31, so a detour through a signed or float32 form would
    // show: 4294967294 as float32, for example, becomes 4294967296.
    const std::vector<double> x = {0, kTopU32, 2147483648.0, 7, 1, 4294967294.0};
    tfs::StridedSliceOptionsT plainSlice;
    tfs::ConcatenationOptionsT columns;
    // Joins the columns: [2, 2] and [2, 1] agree in rows but not in columns, so the default axis 0
    // would not fit them.
    columns.axis = 1;
    // BITCAST keeps the bytes, lowest first: 2147483648 is 0x80000000 and gives 0, 0, 0, 128,
    // while 0x01020304 gives 4, 3, 2, 1. From float32, 1.0 is 0x3F800000 = 1065353216 and -0.0 is
    // the sign bit alone, 2147483648. WHERE lists the [row, column] of each nonzero element in row
    // order, and 2147483648 counts although only its top bit is set.
    const cTypedCase cases[] = {
        {"select uint32",
         tfs::BuiltinOperator_SELECT,
         {{B, {3}, {1, 0, 1}}, {U32, {3}, {x[0], x[1], x[2]}}, {U32, {3}, {x[3], x[4], x[5]}}},
         {U32, {3}, {x[0], x[4], x[2]}}},
        // The condition broadcasts along the rows, x along the columns.
        {"select_v2 uint32 broadcast",
         tfs::BuiltinOperator_SELECT_V2,
         {{B, {2, 1}, {1, 0}}, {U32, {1, 2}, {x[1], x[2]}}, {U32, {2, 2}, {x[3], x[4], x[5], x[0]}}},
         {U32, {2, 2}, {x[1], x[2], x[5], x[0]}}},
        {"concatenation uint32",
         tfs::BuiltinOperator_CONCATENATION,
         {{U32, {2, 2}, {x[0], x[1], x[2], x[3]}}, {U32, {2, 1}, {x[4], x[5]}}},
         {U32, {2, 3}, {x[0], x[1], x[4], x[2], x[3], x[5]}},
         1,
         tfs::ActivationFunctionType_NONE,
         typedOptions(columns)},
        {"transpose uint32",
         tfs::BuiltinOperator_TRANSPOSE,
         {{U32, {2, 3}, x}, constantValues(I32, {2}, {1, 0})},
         {U32, {3, 2}, {x[0], x[3], x[1], x[4], x[2], x[5]}}},
        {"strided_slice uint32",
         tfs::BuiltinOperator_STRIDED_SLICE,
         {{U32, {6}, x}, constantValues(I32, {1}, {1}), constantValues(I32, {1}, {6}), constantValues(I32, {1}, {2})},
         {U32, {3}, {x[1], x[3], x[5]}},
         1,
         tfs::ActivationFunctionType_NONE,
         typedOptions(plainSlice)},
        {"squeeze uint32",
         tfs::BuiltinOperator_SQUEEZE,
         {{U32, {1, 3, 1}, {x[1], x[2], x[5]}}},
         {U32, {3}, {x[1], x[2], x[5]}}},
        {"bitcast uint32 to uint8",
         tfs::BuiltinOperator_BITCAST,
         {{U32, {2}, {x[2], 0x01020304}}},
         {U8, {2, 4}, {0, 0, 0, 128, 4, 3, 2, 1}}},
        {"bitcast float32 to uint32",
         tfs::BuiltinOperator_BITCAST,
         {{F, {2}, {1.0, -0.0}}},
         {U32, {2}, {1065353216, 2147483648.0}}},
        {"where uint32, computed",
         tfs::BuiltinOperator_WHERE,
         {{U32, {2, 2}, {0, kTopU32, x[2], 0}}},
         {I64, {2, 2}, {0, 1, 1, 0}}},
    };
    // The transpose row is picked by its label text, so the string here must change together with
    // the one in the table, or that row runs without seeded().
    for (const cTypedCase& c : cases)
        runTypedCase(c.label == "transpose uint32" ? seeded(c, "transpose_uint32") : c);
}

TEST(TflitePlainTypesMore, Uint32BitwiseOperatorsWorkOnTheWholeWord)
{
    // The one-element second input of the xor broadcasts: 0x80000000 ^ 0xF0F0F0F0 = 0x70F0F0F0.
    // The right shift fills with zeros: 2147483648 shifted by 32 is taken as a shift by 31 and
    // gives 1, where a signed shift would give -1. Likewise 12 shifted by 4294967295 gives 0.
    const cTypedCase cases[] = {
        {"bitwise_xor uint32",
         tfs::BuiltinOperator_BITWISE_XOR,
         {{U32, {3}, {kTopU32, 2147483648.0, 0x0F0F0F0F}}, {U32, {1}, {0xF0F0F0F0}}},
         {U32, {3}, {0x0F0F0F0F, 0x70F0F0F0, kTopU32}}},
        // A shift past the width (as uint32 anything from 32 up, where a signed reading would go negative) shifts by
        // the width less one.
        {"right_shift uint32",
         tfs::BuiltinOperator_RIGHT_SHIFT,
         {{U32, {5}, {kTopU32, 2147483648.0, 12, 12, 2147483648.0}}, {U32, {5}, {31, 32, kTopU32, 1, 2147483648.0}}},
         {U32, {5}, {1, 1, 0, 6, 1}}},
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// What a float32 becomes as each integer type: toward zero, saturated at the type's ends; int8 keeps the low bits of
// the value saturated at int32's. NaN gives 0 (int32 its highest).
double savedAsInteger(double v, tfs::TensorType to)
{
    // int8 goes through int32 first and then keeps the low byte, so it wraps where the other types
    // saturate: 300.6 becomes 300 and then 44, -129.5 becomes -129 and then 127, and infinity
    // becomes 2147483647 and then -1.
    if (to == I8) {
        // NaN is caught before the recursion, because the int32 answer for it is 2147483647, whose
        // low byte would give -1 and not 0.
        const double wide = std::isnan(v) ? 0 : savedAsInteger(v, I32);
        return static_cast<double>(static_cast<int8_t>(static_cast<int32_t>(wide)));
    }
    // Both unsigned types fall through to 0, so negative inputs end there.
    const double lo = to == I64 ? kLowest64 : to == I32 ? -2147483648.0 : to == I16 ? -32768 : 0;
    // The int64 end is no exact double: the literal rounds to 2^63, so 1e19 is expected as 2^63.
    const double hi = to == I64   ? 9223372036854775807.0
                      : to == I32 ? 2147483647.0
                      : to == I16 ? 32767
                      : to == U8  ? 255
                                  : kTopU32;
    // Must come before the clamp: comparisons with NaN are false, so std::clamp would hand it back
    // unchanged.
    if (std::isnan(v))
        return to == I32 ? hi : 0;
    // For example, -2.7 becomes -2 as int32 and 0 as uint8, and 70000.2 becomes 32767 as int16.
    return std::clamp(std::trunc(v), lo, hi);
}

TEST(TflitePlainTypesMore, CastFromFloatSaturatesAsTheCurrentRuntime)
{
    // The values step past one type's ends at a time: 300.6 leaves uint8, 70000.2 int16, 3e9 int32
    // but not uint32, 5e9 uint32 but not int64, and 1e19 int64. The expected result is worked out
    // from the double while the tensor holds a float32, so a new value must truncate or saturate
    // alike in both; 3e9 and 5e9 are exact in float32.
    const std::vector<double> values = {-2.7, 0.9, 127.9, -129.5, 300.6, 70000.2, -70000.2, 3e9,
                                        -3e9, 5e9, 1e19,  -1e19,  kNaN,  kInf,    -kInf,    -0.0};
    for (const tfs::TensorType to : {I32, I64, U8, U32, I16, I8}) {
        std::vector<double> want;
        for (const double v : values)
            want.push_back(savedAsInteger(v, to));
        const cTypedCase c = {std::string("cast float32 saturated to ") + tfs::EnumNameTensorType(to),
                              tfs::BuiltinOperator_CAST,
                              {{F, {static_cast<int>(values.size())}, values}},
                              {to, {static_cast<int>(values.size())}, want}};
        runTypedCase(to == I16 ? seeded(c, "cast_float32_to_int16_saturated") : c);
    }
}

TEST(TflitePlainTypesMore, CastToAndFromUint32WrapsTheIntegers)
{
    struct cFrom
    {
        tfs::TensorType from, to;
        std::vector<double> values, want;
    };
    // Narrowing keeps the low bits: 4294967301 is 2^32 + 5 and gives 5, and 0x80 as int8 gives
    // -128. Widening int16 extends the sign first, so -32768 becomes 2^32 - 32768 = 4294934528. To
    // float32 the value rounds to the nearest, ties to even: 16777217 gives 16777216. To bool any
    // nonzero value counts, even 2147483648 with its low bits clear.
    const cFrom cases[] = {
        {U32, I32, {0, kTopU32, 2147483648.0, 5}, {0, -1, -2147483648.0, 5}},
        {U32, I64, {0, kTopU32, 2147483648.0}, {0, kTopU32, 2147483648.0}},
        {U32, I8, {255, 256, 0x80, kTopU32}, {-1, 0, -128, -1}},
        {U32, U8, {255, 256, 0x1234}, {255, 0, 0x34}},
        {U32, F, {kTopU32, 16777217, 3}, {4294967296.0, 16777216, 3}},
        {U32, B, {0, 1, 2147483648.0}, {0, 1, 1}},
        {I32, U32, {-1, -2147483648.0, 2147483647.0}, {kTopU32, 2147483648.0, 2147483647.0}},
        {I64, U32, {-1, 4294967301.0, kLowest64}, {kTopU32, 5, 0}},
        {I16, U32, {-1, -32768, 300}, {kTopU32, 4294934528.0, 300}},
        {B, U32, {1, 0}, {1, 0}},
    };
    for (const cFrom& c : cases) {
        const std::vector<int> shape = {static_cast<int>(c.values.size())};
        runTypedCase({std::string("cast ") + tfs::EnumNameTensorType(c.from) + " to " + tfs::EnumNameTensorType(c.to),
                      tfs::BuiltinOperator_CAST,
                      {{c.from, shape, c.values}},
                      {c.to, shape, c.want}});
    }
}

// Options with one field set.
template <class Options, class Value> std::function<void(tfs::OperatorT&)> oneOption(Value Options::*field, Value v)
{
    // The other fields keep their defaults. Value is deduced from both the field and the argument,
    // so the argument must have exactly the field's type; a plain integer for an enum field does
    // not compile.
    Options o;
    o.*field = v;
    return typedOptions(o);
}

TEST(TflitePlainTypesMore, BoolGathersAndPadsAndInt16IndicesPick)
{
    // REFLECT leaves the edge element out of the padding and SYMMETRIC repeats it. For {1, 0, 0},
    // REFLECT with 1 before and 2 after adds {0} and {0, 1}; SYMMETRIC with 2 before and 1 after
    // adds {0, 1} and {0}. In GATHER_ND a full index pair picks one element and a single index
    // picks a whole row. The last two rows state no expected values because their run has to fail.
    const cTypedCase cases[] = {
        {"gather_nd bool",
         tfs::BuiltinOperator_GATHER_ND,
         {{B, {2, 2}, {1, 0, 0, 1}}, constantValues(I32, {3, 2}, {0, 1, 1, 1, 1, 0})},
         {B, {3}, {0, 1, 0}}},
        {"gather_nd bool rows",
         tfs::BuiltinOperator_GATHER_ND,
         {{B, {2, 2}, {1, 0, 0, 1}}, constantValues(I32, {2, 1}, {1, 0})},
         {B, {2, 2}, {0, 1, 1, 0}}},
        {"mirror_pad bool reflect",
         tfs::BuiltinOperator_MIRROR_PAD,
         {{B, {3}, {1, 0, 0}}, constantValues(I32, {1, 2}, {1, 2})},
         {B, {6}, {0, 1, 0, 0, 0, 1}},
         1,
         tfs::ActivationFunctionType_NONE,
         oneOption(&tfs::MirrorPadOptionsT::mode, tfs::MirrorPadMode_REFLECT)},
        {"mirror_pad bool symmetric",
         tfs::BuiltinOperator_MIRROR_PAD,
         {{B, {3}, {1, 0, 0}}, constantValues(I32, {1, 2}, {2, 1})},
         {B, {6}, {0, 1, 1, 0, 0, 0}},
         1,
         tfs::ActivationFunctionType_NONE,
         oneOption(&tfs::MirrorPadOptionsT::mode, tfs::MirrorPadMode_SYMMETRIC)},
        {"gather int16 indices",
         tfs::BuiltinOperator_GATHER,
         {{F, {3, 2}, {1, 2, 3, 4, 5, 6}}, {I16, {3}, {2, 0, 2}}},
         {F, {3, 2}, {5, 6, 1, 2, 5, 6}}},
        {"gather int16 constant indices",
         tfs::BuiltinOperator_GATHER,
         {{I32, {3}, {-7, 8, 9}}, constantValues(I16, {2}, {1, 1})},
         {I32, {2}, {8, 8}}},
        // Computed indices outside the axis fail the run: past its end and below 0.
        {"gather int16 index past the axis",
         tfs::BuiltinOperator_GATHER,
         {{F, {3}, {1, 2, 3}}, {I16, {2}, {0, 3}}},
         {F, {2}, {}}},
        {"gather int16 negative index",
         tfs::BuiltinOperator_GATHER,
         {{F, {3}, {1, 2, 3}}, {I16, {1}, {-1}}},
         {F, {1}, {}}},
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// Looks for the text inside all collected messages, since the one sought need not be the last
// reported nor stand alone.
bool reportedMore(const cCollectingReporter& reporter, const std::string& text)
{
    return std::any_of(reporter.fAll.begin(), reporter.fAll.end(),
                       [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

TEST(TflitePlainTypesMore, ConstantInt16IndicesOutsideTheAxisAreRefused)
{
    // Just below the axis of size 3, just past its end, and the lowest int16.
    for (const double index : {-1.0, 3.0, -32768.0}) {
        SCOPED_TRACE(index);
        // Declared before loaded and so destroyed after it, as load() is given its address.
        cCollectingReporter reporter;
        auto loaded = load(typedModel({"gather int16 refused",
                                       tfs::BuiltinOperator_GATHER,
                                       {{F, {3}, {1, 2, 3}}, constantValues(I16, {1}, {index})},
                                       {F, {1}, {}}}),
                           &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        // Constant indices are known before any run, so the refusal comes at allocation; computed
        // ones fail only when the operator runs.
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        EXPECT_TRUE(reportedMore(reporter, "an index lies outside the axis")) << reporter.fLast;
    }
}

// A model of one operator over complex64 graph inputs, its output complex64; values as (real, imaginary) pairs.
struct cComplexCase
{
    std::string label;
    tfs::BuiltinOperator code;
    std::vector<cTensorValues> inputs;
    // Empty values mean that the model is to be refused at allocation, so a case expected to
    // succeed must list its results.
    cTensorValues want;
    std::function<void(tfs::OperatorT&)> options = {};
};

// Runs a model whose graph inputs take float32 values (complex64 ones as pairs), records it and compares its output
// as float32 values, the sign of zeros included.
void expectFloatOutput(const tBytes& model, const std::vector<std::vector<double>>& inputs,
                       const std::vector<int>& shape, const std::vector<double>& want, const std::string& label)
{
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    // Must precede the filling below: the input tensors have their memory only after allocation.
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    // A complex64 element is two consecutive floats, real then imaginary, so one float loop fills
    // both kinds of input.
    for (size_t i = 0; i < inputs.size(); ++i)
        for (size_t k = 0; k < inputs[i].size(); ++k)
            typedData<float>(interpreter.input_tensor(i))[k] = static_cast<float>(inputs[i][k]);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    // A failed assertion above returns first, so only a completed run is recorded.
    recordCase(*loaded, label);
    const TfLiteTensor* t = interpreter.output_tensor(0);
    EXPECT_EQ(std::vector<int>(t->dims->data, t->dims->data + t->dims->size), shape);
    // Stops here on a size mismatch, so that the loop below cannot read past the output. The count
    // is in floats: three complex64 elements need six expected values.
    ASSERT_EQ(t->bytes, want.size() * sizeof(float));
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(t->data.f[k], static_cast<float>(want[k])) << "element " << k;
        // Equality takes -0.0 and 0.0 as the same, hence the separate sign check. NaN never equals
        // itself, so it cannot be used as an expected value here.
        EXPECT_EQ(std::signbit(t->data.f[k]), std::signbit(want[k])) << "element " << k;
    }
}

// Builds a model of one operator from the case and then takes one of two ways: with expected
// values it hands the bytes to expectFloatOutput, without them it requires allocation to fail with
// the message on fused activations.
void runComplexCase(const cComplexCase& c)
{
    SCOPED_TRACE(c.label);
    cModelBuilder b;
    std::vector<int> ins;
    std::vector<std::vector<double>> values;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        ins.push_back(b.tensor("in" + std::to_string(i), c.inputs[i].type, c.inputs[i].shape));
        values.push_back(c.inputs[i].values);
    }
    const int out = b.tensor("out", C64, c.want.shape);
    tfs::OperatorT& op = b.op(c.code, ins, {out});
    if (c.options)
        c.options(op);
    // The model has a single operator, so the last code is this case's. The version has to be set
    // before finish() produces the bytes.
    b.model().operator_codes.back()->version = c.code == tfs::BuiltinOperator_MUL ? 7 : 1;
    b.io(ins, {out});
    if (!c.want.values.empty())
        return expectFloatOutput(b.finish(), values, c.want.shape, c.want.values, c.label);
    cCollectingReporter reporter;
    auto loaded = load(b.finish(), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_TRUE(reportedMore(reporter, "no fused activation for complex64")) << reporter.fLast;
}

TEST(TflitePlainTypesMore, Complex64ProductsAndSqueeze)
{
    // Shapes count complex elements, so the value lists are twice as long. In the broadcast, 1 + i
    // times 2 and i gives 2 + 2i and -1 + i, and -2i times the same gives -4i and 2. Zeros are
    // expected positive: the real part of (2.5 - 4i) * 0 is 0 - (-0) = 0.
    const cComplexCase cases[] = {
        // (1 + 2i)(3 - i) = 5 + 5i, i * i = -1, and a product by 0.
        {"mul complex64",
         tfs::BuiltinOperator_MUL,
         {{C64, {3}, {1, 2, 0, 1, 2.5, -4}}, {C64, {3}, {3, -1, 0, 1, 0, 0}}},
         {C64, {3}, {5, 5, -1, 0, 0, 0}}},
        {"mul complex64 broadcast",
         tfs::BuiltinOperator_MUL,
         {{C64, {2, 1}, {1, 1, 0, -2}}, {C64, {1, 2}, {2, 0, 0, 1}}},
         {C64, {2, 2}, {2, 2, -1, 1, 0, -4, 2, 0}}},
        {"mul complex64 relu refused",
         tfs::BuiltinOperator_MUL,
         {{C64, {1}, {1, 1}}, {C64, {1}, {1, 1}}},
         {C64, {1}, {}},
         oneOption(&tfs::MulOptionsT::fused_activation_function, tfs::ActivationFunctionType_RELU)},
        {"squeeze complex64",
         tfs::BuiltinOperator_SQUEEZE,
         {{C64, {1, 2, 1}, {1.5, -2, kInf, 0.25}}},
         {C64, {2}, {1.5, -2, kInf, 0.25}}},
    };
    for (const cComplexCase& c : cases)
        runComplexCase(c);
}

// float16 is neither a graph input nor output here (not every runtime takes it there): the moved tensor comes from
// a CAST of float32 and goes back through one.
TEST(TflitePlainTypesMore, Float16MovesKeepTheHalves)
{
    struct cHalfMove
    {
        const char* label;
        tfs::BuiltinOperator code;
        std::vector<int> in, out;
        std::vector<int32_t> parameter; // a constant second input where the operator takes one
        std::vector<double> values, want;
    };
    // Each value is exact in float16, 65504 being its largest finite one, so the two casts change
    // nothing and a difference in the output points to the move.
    const std::vector<double> halves = {1.5, -2, 65504, 0.25};
    // The parameter is the new axis for EXPAND_DIMS and the target shape for BROADCAST_TO.
    // MATRIX_DIAG puts the two values on the diagonal and fills the rest with 0.
    const cHalfMove cases[] = {
        {"squeeze float16", tfs::BuiltinOperator_SQUEEZE, {1, 4, 1}, {4}, {}, halves, halves},
        {"expand_dims float16", tfs::BuiltinOperator_EXPAND_DIMS, {2, 2}, {2, 1, 2}, {1}, halves, halves},
        {"broadcast_to float16",
         tfs::BuiltinOperator_BROADCAST_TO,
         {2},
         {2, 2},
         {2, 2},
         {1.5, -0.0},
         {1.5, -0.0, 1.5, -0.0}},
        {"matrix_diag float16", tfs::BuiltinOperator_MATRIX_DIAG, {2}, {2, 2}, {}, {1.5, -2}, {1.5, 0, 0, -2}},
    };
    for (const cHalfMove& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = b.tensor("x", F, c.in);
        const int h = b.tensor("half", F16, c.in);
        const int moved = b.tensor("moved", F16, c.out);
        const int y = b.tensor("y", F, c.out);
        // This cast is added first, so that the moving operator's code comes second, where the
        // version is set below.
        b.op(tfs::BuiltinOperator_CAST, {x}, {h});
        std::vector<int> inputs = {h};
        if (!c.parameter.empty())
            inputs.push_back(b.values("parameter", I32, {static_cast<int>(c.parameter.size())}, c.parameter));
        b.op(c.code, inputs, {moved});
        b.op(tfs::BuiltinOperator_CAST, {moved}, {y});
        // Index 1 is the moving operator, after the CAST at 0; adding another operator before it
        // would put the version on the wrong code.
        b.model().operator_codes[1]->version = c.code == tfs::BuiltinOperator_BROADCAST_TO ? 2 : 1;
        // Only the float32 ends are graph input and output, which lets expectFloatOutput fill and
        // read them as floats.
        b.io({x}, {y});
        expectFloatOutput(b.finish(), {c.values}, c.out, c.want, c.label);
    }
}
} // namespace TflitePlainTypesMoreCases
