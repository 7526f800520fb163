// FLOOR, CEIL, ROUND, SIN, COS, SIGN, ELU, RELU_N1_TO_1, RELU_0_TO_1, SQUARED_DIFFERENCE, FLOOR_DIV, FLOOR_MOD,
// ATAN2, GELU, PRELU, ADD_N, BITWISE_XOR, RIGHT_SHIFT, integer DIV and POW, CAST and BITCAST over each element type
// they take, with edge values, against references written here.

#include "tests/platform/kits/tflite_min/TypedCases.h"

namespace {
using namespace TinyTfliteTyped;

// Halves, values just off a half, signed zero and the non-finite ones.
const std::vector<double> kEdges = {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5, 0.49999997, -0.0, 3.7, -3.7, kNaN, kInf, -kInf};

std::vector<double> map(const std::vector<double>& x, double (*f)(double))
{
    std::vector<double> y;
    for (const double v : x)
        y.push_back(f(v));
    return y;
}

cTypedCase unary(const std::string& label, tfs::BuiltinOperator code, tfs::TensorType type,
                 const std::vector<double>& x, const std::vector<double>& want)
{
    const std::vector<int> shape = {static_cast<int>(x.size())};
    return {label, code, {{type, shape, x}}, {type, shape, want}};
}

TEST(TfliteElementwiseMore, FunctionsOfOneInputMatchTheirReferences)
{
    const cTypedCase cases[] = {
        unary("floor", tfs::BuiltinOperator_FLOOR, F, kEdges, map(kEdges, [](double v) { return std::floor(v); })),
        unary("ceil", tfs::BuiltinOperator_CEIL, F, kEdges, map(kEdges, [](double v) { return std::ceil(v); })),
        // Ties to even: -2.5 to -2, 0.5 to 0, 2.5 to 2.
        unary("round", tfs::BuiltinOperator_ROUND, F, kEdges, {-2, -2, 0, 0, 2, 2, 0, 0, 4, -4, kNaN, kInf, -kInf}),
        // Beyond 2^23 every float32 is whole; below it halves still round to even.
        unary("round, large", tfs::BuiltinOperator_ROUND, F, {8388609, -8388609, 1000.5, 1001.5, -1000.5},
              {8388609, -8388609, 1000, 1002, -1000}),
        unary(
            "sin", tfs::BuiltinOperator_SIN, F, kEdges,
            map(kEdges,
                [](double v) { return std::isinf(v) ? kNaN : static_cast<double>(std::sin(static_cast<float>(v))); })),
        unary(
            "cos", tfs::BuiltinOperator_COS, F, kEdges,
            map(kEdges,
                [](double v) { return std::isinf(v) ? kNaN : static_cast<double>(std::cos(static_cast<float>(v))); })),
        unary("elu", tfs::BuiltinOperator_ELU, F, kEdges,
              map(kEdges, [](double v) { return v < 0 ? std::expm1(v) : v; })),
        unary("relu_n1_to_1", tfs::BuiltinOperator_RELU_N1_TO_1, F, kEdges,
              map(kEdges, [](double v) { return v > 1    ? 1.0
                                                : v < -1 ? -1.0
                                                         : v; })),
        unary("relu_0_to_1", tfs::BuiltinOperator_RELU_0_TO_1, F, kEdges,
              map(kEdges, [](double v) { return v > 1   ? 1.0
                                                : v < 0 ? 0.0
                                                        : v; })),
        unary("sign float32", tfs::BuiltinOperator_SIGN, F, kEdges,
              map(kEdges, [](double v) { return v > 0    ? 1.0
                                                : v < 0  ? -1.0
                                                : v == 0 ? 0.0
                                                         : kNaN; })),
        unary("sign int32", tfs::BuiltinOperator_SIGN, I32, {-2147483648.0, -3, 0, 5, 2147483647.0}, {-1, -1, 0, 1, 1}),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

cTypedCase binary(const std::string& label, tfs::BuiltinOperator code, tfs::TensorType type, cTensorValues a,
                  cTensorValues b, std::vector<int> outShape, std::vector<double> want)
{
    a.type = type;
    b.type = type;
    return {label, code, {a, b}, {type, std::move(outShape), std::move(want)}};
}

TEST(TfliteElementwiseMore, BroadcastArithmeticMatchesItsReferences)
{
    const auto SD = tfs::BuiltinOperator_SQUARED_DIFFERENCE;
    const auto FD = tfs::BuiltinOperator_FLOOR_DIV;
    const auto FM = tfs::BuiltinOperator_FLOOR_MOD;
    const cTypedCase cases[] = {
        binary("squared difference float32, a row against a matrix", SD, F, {F, {2, 3}, {1, 2, 3, -4, 5, kInf}},
               {F, {3}, {0.5, -2, 3}}, {2, 3}, {0.25, 16, 0, 20.25, 49, kInf}),
        binary("squared difference int32, a column against a row", SD, I32, {I32, {2, 1}, {-3, 40000}},
               {I32, {3}, {0, 7, -6340}}, {2, 3}, {9, 100, 40157569, 1600000000, 1599440049, 2147395600}),
        binary("floor div float32", FD, F, {F, {6}, {-7, 7, -7, 7, 1, kInf}}, {F, {6}, {2, 2, -2, -2, kInf, 3}}, {6},
               {-4, 3, 3, -4, 0, kInf}),
        binary("floor div int32, broadcast divisor", FD, I32, {I32, {2, 2}, {-7, 7, -2147483647, 6}},
               {I32, {2}, {2, -2}}, {2, 2}, {-4, -4, -1073741824, -3}),
        binary("floor div int16", FD, I16, {I16, {3}, {-32768, 5, -5}}, {I16, {3}, {3, -3, -3}}, {3}, {-10923, -2, 1}),
        binary("floor div int8", FD, I8, {I8, {3}, {-128, 7, -7}}, {I8, {1}, {3}}, {3}, {-43, 2, -3}),
        binary("floor div int32, the lowest value by -1 saturates", FD, I32, {I32, {2}, {-2147483648.0, 7}},
               {I32, {2}, {-1, -1}}, {2}, {2147483647.0, -7}),
        binary("floor div int32 by zero fails the run", FD, I32, {I32, {2}, {1, 2}}, {I32, {2}, {1, 0}}, {2}, {}),
        binary("floor div float32 by zero fails the run", FD, F, {F, {2}, {1, 2}}, {F, {2}, {0, 1}}, {2}, {}),
        binary("floor mod float32", FM, F, {F, {5}, {-7.5, 7.5, -7.5, 7.5, 3}}, {F, {5}, {2, -2, -2, 2, 0}}, {5},
               {0.5, -0.5, -1.5, 1.5, kNaN}),
        binary("floor mod int32, the lowest value by -1", FM, I32, {I32, {2, 2}, {-7, -2147483648.0, 7, 9}},
               {I32, {2}, {2, -1}}, {2, 2}, {1, 0, 1, 0}),
        binary("floor mod int64", FM, I64, {I64, {3}, {-7e12, 7, -7}}, {I64, {3}, {3, -3, -3}}, {3}, {2, -2, -1}),
        binary("floor mod int16", FM, I16, {I16, {3}, {-7, 7, -32768}}, {I16, {3}, {3, -3, 7}}, {3}, {2, -2, 6}),
        binary("floor mod int8", FM, I8, {I8, {3}, {-7, 7, -128}}, {I8, {3}, {3, -3, 127}}, {3}, {2, -2, 126}),
        binary("floor mod int32 by zero fails the run", FM, I32, {I32, {2}, {1, 2}}, {I32, {2}, {3, 0}}, {2}, {}),
        // The lowest value by -1 of every width: remainders of 0, quotients that wrap (through the int32 the
        // runtime converts the quotient to). Constants, so that the fuzz target's seeds meet them on zeroed inputs.
        seeded(binary("floor mod int64, the lowest value by -1", FM, I64, constantValues(I64, {3}, {kLowest64, 7, -7}),
                      constantValues(I64, {1}, {-1}), {3}, {0, 0, 0}),
               "floor_mod_int64_lowest_by_minus_one"),
        seeded(binary("floor mod int16, the lowest value by -1", FM, I16, constantValues(I16, {2}, {-32768, 5}),
                      constantValues(I16, {1}, {-1}), {2}, {0, 0}),
               "floor_mod_int16_lowest_by_minus_one"),
        binary("floor mod int8, the lowest value by -1", FM, I8, {I8, {2}, {-128, -5}}, {I8, {1}, {-1}}, {2}, {0, 0}),
        binary("floor div int16, the lowest value by -1 wraps", FD, I16, {I16, {2}, {-32768, 9}}, {I16, {1}, {-1}}, {2},
               {-32768, -9}),
        binary("floor div int8, the lowest value by -1 wraps", FD, I8, {I8, {2}, {-128, 9}}, {I8, {1}, {-1}}, {2},
               {-128, -9}),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// The integer forms of the float operators: broadcast, fused activations as clamps (TANH none), wrap-around at the
// ends of the type.
TEST(TfliteElementwiseMore, IntegerFormsOfTheArithmeticOperators)
{
    const auto ADD = tfs::BuiltinOperator_ADD;
    const auto SUB = tfs::BuiltinOperator_SUB;
    const auto MUL = tfs::BuiltinOperator_MUL;
    const auto MAX = tfs::BuiltinOperator_MAXIMUM;
    const auto MIN = tfs::BuiltinOperator_MINIMUM;
    std::vector<cTypedCase> cases = {
        binary("add int32, a row against a column", ADD, I32, {I32, {2, 1}, {10, -2147483648.0}},
               {I32, {3}, {1, -1, 2147483647.0}}, {2, 3}, {11, 9, -2147483639.0, -2147483647.0, 2147483647.0, -1}),
        binary("add int64", ADD, I64, {I64, {2}, {4e15, -3}}, {I64, {2}, {5e15, 3}}, {2}, {9e15, 0}),
        binary("sub int32", SUB, I32, {I32, {3}, {5, -2147483648.0, 0}}, {I32, {1}, {7}}, {3}, {-2, 2147483641, -7}),
        binary("sub int64", SUB, I64, {I64, {2}, {-4e15, 3}}, {I64, {2}, {5e15, 3}}, {2}, {-9e15, 0}),
        binary("mul int32", MUL, I32, {I32, {3}, {65536, -3, 46341}}, {I32, {3}, {65536, 7, 46341}}, {3},
               {0, -21, -2147479015.0}),
        binary("mul int64", MUL, I64, {I64, {2}, {3e9, -5}}, {I64, {1}, {3e6}}, {2}, {9e15, -1.5e7}),
        binary("maximum int32", MAX, I32, {I32, {2, 2}, {-5, 5, 7, -2147483648.0}}, {I32, {2}, {0, 6}}, {2, 2},
               {0, 6, 7, 6}),
        binary("minimum int64", MIN, I64, {I64, {2}, {-9e15, 5}}, {I64, {2}, {0, -9e15}}, {2}, {-9e15, -9e15}),
        binary("maximum int16", MAX, I16, {I16, {3}, {-32768, 5, 32767}}, {I16, {3}, {-1, 6, 0}}, {3}, {-1, 6, 32767}),
        binary("minimum int8", MIN, I8, {I8, {3}, {-128, 5, 127}}, {I8, {1}, {3}}, {3}, {-128, 3, 3}),
        binary("maximum uint8", MAX, U8, {U8, {3}, {0, 200, 255}}, {U8, {3}, {100, 100, 100}}, {3}, {100, 200, 255}),
        unary("abs int32", tfs::BuiltinOperator_ABS, I32, {-7, 0, 2147483647.0, -2147483648.0},
              {7, 0, 2147483647.0, -2147483648.0}),
        unary("abs int16", tfs::BuiltinOperator_ABS, I16, {-7, 0, 32767, -32768}, {7, 0, 32767, -32768}),
        unary("neg int32", tfs::BuiltinOperator_NEG, I32, {-7, 0, 2147483647.0, -2147483648.0},
              {7, 0, -2147483647.0, -2147483648.0}),
        unary("neg int64", tfs::BuiltinOperator_NEG, I64, {-7e15, 3}, {7e15, -3}),
        unary("neg int16", tfs::BuiltinOperator_NEG, I16, {-7, 0, 32767, -32768}, {7, 0, -32767, -32768}),
        // The reference's quotient overflows there; here it wraps onto the lowest value, as the negation does.
        seeded(binary("div int32, the lowest value by -1 wraps", tfs::BuiltinOperator_DIV, I32,
                      constantValues(I32, {3}, {-2147483648.0, 7, -7}), constantValues(I32, {3}, {-1, -2, 2}), {3},
                      {-2147483648.0, -3, -3}),
               "div_int32_lowest_by_minus_one"),
    };
    struct cActivated
    {
        tfs::ActivationFunctionType activation;
        std::vector<double> want; // of -9, -1, 0, 3, 9
    };
    const cActivated activations[] = {
        {tfs::ActivationFunctionType_RELU, {0, 0, 0, 3, 9}},
        {tfs::ActivationFunctionType_RELU6, {0, 0, 0, 3, 6}},
        {tfs::ActivationFunctionType_RELU_N1_TO_1, {-1, -1, 0, 1, 1}},
        {tfs::ActivationFunctionType_TANH, {-9, -1, 0, 3, 9}},
    };
    for (const cActivated& a : activations) {
        cTypedCase c = binary(std::string("add int32, ") + tfs::EnumNameActivationFunctionType(a.activation), ADD, I32,
                              {I32, {5}, {-10, -2, -1, 2, 8}}, {I32, {1}, {1}}, {5}, a.want);
        c.activation = a.activation;
        cases.push_back(c);
    }
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

TEST(TfliteElementwiseMore, TypesShapesAndVersionsOutsideTheKernelsAreRefused)
{
    const cTypedCase cases[] = {
        unary("floor of int32", tfs::BuiltinOperator_FLOOR, I32, {1}, {1}),
        unary("sign of int64", tfs::BuiltinOperator_SIGN, I64, {1}, {1}),
        {"round into int32", tfs::BuiltinOperator_ROUND, {{F, {1}, {1}}}, {I32, {1}, {1}}},
        binary("squared difference of int64", tfs::BuiltinOperator_SQUARED_DIFFERENCE, I64, {I64, {1}, {1}},
               {I64, {1}, {1}}, {1}, {0}),
        binary("floor div of int64", tfs::BuiltinOperator_FLOOR_DIV, I64, {I64, {1}, {1}}, {I64, {1}, {1}}, {1}, {1}),
        binary("floor mod of shapes that do not broadcast", tfs::BuiltinOperator_FLOOR_MOD, I32, {I32, {2}, {1, 2}},
               {I32, {3}, {1, 2, 3}}, {3}, {0, 0, 0}),
        {"floor div of mixed types", tfs::BuiltinOperator_FLOOR_DIV, {{F, {1}, {1}}, {I32, {1}, {1}}}, {F, {1}, {1}}},
        {"sign version 3", tfs::BuiltinOperator_SIGN, {{F, {1}, {1}}}, {F, {1}, {1}}, 3},
        binary("add of int16", tfs::BuiltinOperator_ADD, I16, {I16, {1}, {1}}, {I16, {1}, {1}}, {1}, {2}),
        binary("div of int16", tfs::BuiltinOperator_DIV, I16, {I16, {1}, {1}}, {I16, {1}, {1}}, {1}, {1}),
        binary("maximum of bool", tfs::BuiltinOperator_MAXIMUM, B, {B, {1}, {1}}, {B, {1}, {1}}, {1}, {1}),
        unary("abs of int64", tfs::BuiltinOperator_ABS, I64, {1}, {1}),
        unary("neg of uint8", tfs::BuiltinOperator_NEG, U8, {1}, {1}),
        {"floor div version 4", tfs::BuiltinOperator_FLOOR_DIV, {{F, {1}, {1}}, {F, {1}, {1}}}, {F, {1}, {1}}, 4},
    };
    for (const cTypedCase& c : cases)
        expectRefused(c);
}

TEST(TfliteElementwiseMore, SlopesAndAngles)
{
    const std::vector<double> x = {-10, -3, -1, -0.5, -0.0, 0.5, 1, 3, 10};
    const auto gelu =
        [&](bool approximate) {
            cTypedCase c = unary(approximate ? "gelu, tanh approximation" : "gelu, erf", tfs::BuiltinOperator_GELU, F, x,
                             map(x, approximate ? +[](double v) {
                                 return 0.5 * v * (1 + std::tanh(std::sqrt(2 / M_PI) * (v + 0.044715 * v * v * v)));
                             }
                                                : +[](double v) { return 0.5 * v * (1 + std::erf(v / std::sqrt(2.0))); }));
            c.options = [approximate](tfs::OperatorT& op) {
                tfs::GeluOptionsT o;
                o.approximate = approximate;
                op.builtin_options.Set(o);
            };
            return c;
        };
    const cTypedCase cases[] = {
        gelu(false),
        gelu(true),
        // Without options GELU is the exact form.
        unary("gelu, no options", tfs::BuiltinOperator_GELU, F, {-1, 2},
              {-0.5 * (1 - std::erf(1 / std::sqrt(2.0))), 2 * 0.5 * (1 + std::erf(2 / std::sqrt(2.0)))}),
        binary("prelu, a slope per channel", tfs::BuiltinOperator_PRELU, F, {F, {2, 3}, {-2, 0, 3, -1, -4, kInf}},
               {F, {3}, {0.1, 2, -1}}, {2, 3}, {-0.2, 0, 3, -0.1, -8, kInf}),
        binary("prelu, slopes of a lower rank", tfs::BuiltinOperator_PRELU, F, {F, {2, 1, 3}, {-2, 5, -1, 4, -6, 0}},
               {F, {1, 3}, {0.5, 1, -3}}, {2, 1, 3}, {-1, 5, 3, 4, -6, 0}),
        binary("atan2 of each quadrant, zeros and infinities", tfs::BuiltinOperator_ATAN2, F,
               {F, {8}, {1, 1, -1, -1, 0, 0, kInf, 2}}, {F, {8}, {1, -1, -1, 1, -1, 0, 1, -kInf}}, {8},
               {M_PI / 4, 3 * M_PI / 4, -3 * M_PI / 4, -M_PI / 4, M_PI, 0, M_PI / 2, M_PI}),
        binary("atan2 of matrices", tfs::BuiltinOperator_ATAN2, F, {F, {2, 2}, {1, 1, -2, -2}},
               {F, {2, 2}, {1, -3, 1, -3}}, {2, 2},
               {std::atan2(1, 1), std::atan2(1, -3), std::atan2(-2, 1), std::atan2(-2, -3)}),
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

TEST(TfliteElementwiseMore, SumsShiftsAndBitsOfIntegers)
{
    const auto XOR = tfs::BuiltinOperator_BITWISE_XOR;
    const auto SHIFT = tfs::BuiltinOperator_RIGHT_SHIFT;
    const auto DIV = tfs::BuiltinOperator_DIV;
    const auto POW = tfs::BuiltinOperator_POW;
    const double lowest = -2147483648.0, highest = 2147483647.0;
    std::vector<cTypedCase> cases = {
        {"add_n float32 of three",
         tfs::BuiltinOperator_ADD_N,
         {{F, {2, 2}, {1, 2, 3, 4}}, {F, {2, 2}, {0.5, -2, kInf, 0}}, {F, {2, 2}, {0.25, 0, 1, -4}}},
         {F, {2, 2}, {1.75, 0, std::numeric_limits<float>::max(), 0}}},
        {"add_n int32 wraps",
         tfs::BuiltinOperator_ADD_N,
         {{I32, {3}, {highest, lowest, 5}}, {I32, {3}, {1, -1, -7}}},
         {I32, {3}, {lowest, highest, -2}}},
        binary("xor int8, broadcast", XOR, I8, {I8, {2, 2}, {-128, 127, -1, 5}}, {I8, {2}, {-1, 3}}, {2, 2},
               {127, 124, 0, 6}),
        binary("xor uint8", XOR, U8, {U8, {3}, {255, 0, 170}}, {U8, {3}, {15, 0, 85}}, {3}, {240, 0, 255}),
        binary("xor int16", XOR, I16, {I16, {2}, {-32768, 12345}}, {I16, {1}, {-1}}, {2}, {32767, -12346}),
        binary("xor int32", XOR, I32, {I32, {2}, {lowest, 0x0f0f0f0f}}, {I32, {2}, {highest, 0x00ff00ff}}, {2},
               {-1, 0x0ff00ff0}),
        // Shifts below 0 count as 0, past the width as the width less one; the sign shifts in.
        binary("right shift int32", SHIFT, I32, {I32, {6}, {lowest, lowest, -20, 1000, highest, 7}},
               {I32, {6}, {31, 40, 2, 3, -1, 0}}, {6}, {-1, -1, -5, 125, highest, 7}),
        binary("right shift int8, a shift for all", SHIFT, I8, {I8, {4}, {-128, -1, 127, 64}}, {I8, {1}, {3}}, {4},
               {-16, -1, 15, 8}),
        binary("right shift uint8", SHIFT, U8, {U8, {3}, {255, 128, 7}}, {U8, {3}, {7, 9, 1}}, {3}, {1, 1, 3}),
        binary("right shift int16", SHIFT, I16, {I16, {3}, {-32768, 300, -300}}, {I16, {3}, {15, 2, 20}}, {3},
               {-1, 75, -1}),
        binary("div int32 toward zero, broadcast", DIV, I32, {I32, {2, 3}, {-7, 7, 9, lowest, highest, 0}},
               {I32, {3}, {2, -2, 3}}, {2, 3}, {-3, -3, 3, -1073741824, -1073741823, 0}),
        binary("div int32 by zero fails the run", DIV, I32, {I32, {2}, {1, 2}}, {I32, {2}, {1, 0}}, {2}, {}),
        binary("pow int32", POW, I32, {I32, {6}, {2, -3, 0, 7, 3, -1}}, {I32, {6}, {10, 3, 0, 0, 40, 7}}, {6},
               // 3^40 saturates
               {1024, -27, 1, 1, highest, -1}),
        binary("pow int32, exact up to the ends", POW, I32, {I32, {5}, {3, 7, -3, 2, -2}},
               {I32, {5}, {19, 11, 19, 31, 31}}, {5}, {1162261467, 1977326743, -1162261467, highest, lowest}),
        binary("pow int32, one exponent for all", POW, I32, {I32, {3}, {2, 5, -2}}, {I32, {1}, {2}}, {3}, {4, 25, 4}),
        binary("pow int32 of a negative exponent fails the run", POW, I32, {I32, {2}, {2, 2}}, {I32, {2}, {1, -1}}, {2},
               {}),
    };
    cTypedCase relu = binary("div int32, relu", DIV, I32, {I32, {3}, {-9, 9, 1}}, {I32, {1}, {4}}, {3}, {0, 2, 0});
    relu.options = [](tfs::OperatorT& op) {
        tfs::DivOptionsT o;
        o.fused_activation_function = tfs::ActivationFunctionType_RELU;
        op.builtin_options.Set(o);
    };
    cases.push_back(relu);
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

// CAST's reference, in double precision: integers wrap into narrower ones; floats go toward zero and saturate at
// the ends of the type (int8: of int32, then wrap), NaN giving 0 (the highest int32 for int32), as TensorFlow
// Lite's current runtime converts; anything not zero is true.
double castReference(double v, tfs::TensorType from, tfs::TensorType to)
{
    if (to == B)
        return v != 0 ? 1 : 0;
    if (to == F)
        return from == I64 ? double(static_cast<float>(static_cast<int64_t>(v))) : double(static_cast<float>(v));
    int64_t whole = 0;
    if (from != F) {
        whole = static_cast<int64_t>(v);
    } else {
        const double lo = to == I64 ? -9223372036854775808.0 : to == U8 ? 0 : to == I16 ? -32768 : -2147483648.0;
        const double hi = to == I64 ? 9223372036854775807.0 : to == U8 ? 255 : to == I16 ? 32767 : 2147483647.0;
        if (std::isnan(v))
            return to == I32 ? hi : 0;
        if (v >= hi)
            return to == I64 ? double(std::numeric_limits<int64_t>::max()) : castReference(hi, I64, to);
        if (v <= lo)
            return to == I64 ? lo : castReference(lo, I64, to);
        whole = static_cast<int64_t>(std::trunc(v));
    }
    const int bits = to == I64 ? 64 : to == I32 ? 32 : to == I16 ? 16 : 8;
    if (bits == 64)
        return double(whole);
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    const uint64_t low = static_cast<uint64_t>(whole) & mask;
    const bool isSigned = to != U8;
    return isSigned && (low >> (bits - 1)) != 0 ? double(int64_t(low) - int64_t(mask) - 1) : double(low);
}

TEST(TfliteElementwiseMore, CastBetweenEveryPairOfTypes)
{
    const std::pair<tfs::TensorType, std::vector<double>> sources[] = {
        {F, {-2.7, -0.5, -0.0, 0.9, 127.9, 300.6, -129.5, 70000.2, 3e9, -3e9, 1e19, kNaN, kInf, -kInf}},
        {I32, {-2147483648.0, -129, -1, 0, 1, 127, 255, 256, 40000, 16777217, 2147483647.0}},
        {I64, {-9e15, -2147483649.0, -300, 0, 255, 2147483648.0, 9e15 + 1}},
        {U8, {0, 1, 127, 128, 255}},
        {I16, {-32768, -129, -1, 0, 200, 32767}},
        {I8, {-128, -1, 0, 1, 127}},
        {B, {0, 1, 1, 0}},
    };
    for (const auto& [from, values] : sources)
        for (const tfs::TensorType to : {F, I32, I64, U8, I16, I8, B}) {
            std::vector<double> want;
            for (const double v : values)
                want.push_back(castReference(v, from, to));
            const std::vector<int> shape = {static_cast<int>(values.size())};
            runTypedCase({std::string("cast ") + tfs::EnumNameTensorType(from) + " to " + tfs::EnumNameTensorType(to),
                          tfs::BuiltinOperator_CAST,
                          {{from, shape, values}},
                          {to, shape, want}});
        }
}

// float16 is neither a graph input nor output here (not every runtime takes it there): two CASTs meet in it.
TEST(TfliteElementwiseMore, CastThroughFloat16RoundsToTheNearestHalf)
{
    struct cThrough
    {
        const char* label;
        tfs::TensorType from, to;
        std::vector<double> values, want;
    };
    const double third = static_cast<float>(1.0 / 3.0);
    const cThrough cases[] = {
        // Ties to even, the largest half, overflow to infinity, the subnormals and the smallest that round to 0.
        {"float32 through float16",
         F,
         F,
         {third, 1.00048828125, 1.0029296875 - 0.00048828125, 65504, 65519, 65520, -1e6, 5.9604645e-8, 2.98e-8, 2.99e-8,
          6.1e-5, kNaN, -kInf, -0.0},
         {0.333251953125, 1, 1.001953125, 65504, 65504, kInf, -kInf, 5.9604645e-8, 0, 5.9604645e-8, 6.0975552e-5, kNaN,
          -kInf, 0}},
        {"int32 through float16 to float32", I32, F, {-5, 2049, 4097, 70000}, {-5, 2048, 4096, kInf}},
        {"float32 through float16 to int32", F, I32, {-2.7, 1000.7, 65519, 1e9}, {-2, 1000, 65504, 2147483647.0}},
        {"float32 through float16 to bool", F, B, {0, 1e-9, 1e-7, -3}, {0, 0, 1, 1}},
    };
    for (const cThrough& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<int> shape = {static_cast<int>(c.values.size())};
        cModelBuilder b;
        const int x = b.tensor("x", c.from, shape);
        const int h = b.tensor("half", tfs::TensorType_FLOAT16, shape);
        const int y = b.tensor("y", c.to, shape);
        b.op(tfs::BuiltinOperator_CAST, {x}, {h});
        b.op(tfs::BuiltinOperator_CAST, {h}, {y});
        b.io({x}, {y});
        cCollectingReporter reporter;
        auto loaded = load(b.finish(), &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        tflite::Interpreter& interpreter = *loaded->interpreter;
        ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
        byType(c.from, [&](auto zero) {
            using T = decltype(zero);
            for (size_t k = 0; k < c.values.size(); ++k)
                typedData<T>(interpreter.input_tensor(0))[k] = static_cast<T>(c.values[k]);
        });
        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
        recordCase(*loaded, c.label);
        byType(c.to, [&](auto zero) {
            using T = decltype(zero);
            for (size_t k = 0; k < c.want.size(); ++k) {
                const double got = static_cast<double>(typedData<T>(interpreter.output_tensor(0))[k]);
                if (std::isnan(c.want[k]))
                    EXPECT_TRUE(std::isnan(got)) << "element " << k;
                else if (std::isfinite(c.want[k]))
                    EXPECT_NEAR(got, c.want[k], 1e-7 * std::max(1.0, std::fabs(c.want[k]))) << "element " << k;
                else
                    EXPECT_EQ(got, c.want[k]) << "element " << k;
            }
        });
    }
}

TEST(TfliteElementwiseMore, BitcastReadsTheSameBytes)
{
    const cTypedCase cases[] = {
        {"bitcast float32 to int32",
         tfs::BuiltinOperator_BITCAST,
         {{F, {2}, {1.0, -2.0}}},
         {I32, {2}, {1065353216, -1073741824}}},
        {"bitcast int32 to uint8 adds a dimension",
         tfs::BuiltinOperator_BITCAST,
         {{I32, {2}, {0x01020304, -1}}},
         {U8, {2, 4}, {4, 3, 2, 1, 255, 255, 255, 255}}},
        {"bitcast uint8 to int16 drops one",
         tfs::BuiltinOperator_BITCAST,
         {{U8, {3, 2}, {1, 0, 255, 127, 0, 128}}},
         {I16, {3}, {1, 32767, -32768}}},
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

TEST(TfliteElementwiseMore, OperandsTheNewKernelsCannotTakeAreRefused)
{
    const cTypedCase cases[] = {
        unary("gelu of int32", tfs::BuiltinOperator_GELU, I32, {1}, {1}),
        binary("prelu of int32", tfs::BuiltinOperator_PRELU, I32, {I32, {1}, {1}}, {I32, {1}, {1}}, {1}, {1}),
        binary("prelu of shapes that do not broadcast", tfs::BuiltinOperator_PRELU, F, {F, {2}, {1, 2}},
               {F, {3}, {1, 2, 3}}, {3}, {1, 2, 3}),
        binary("prelu of slopes that widen the input", tfs::BuiltinOperator_PRELU, F, {F, {2, 1}, {1, 2}},
               {F, {1, 3}, {1, 2, 3}}, {2, 3}, {1, 1, 1, 2, 2, 2}),
        binary("atan2 of shapes that differ", tfs::BuiltinOperator_ATAN2, F, {F, {2, 1}, {1, 2}}, {F, {2}, {1, 2}},
               {2, 2}, {0, 0, 0, 0}),
        binary("atan2 of int32", tfs::BuiltinOperator_ATAN2, I32, {I32, {1}, {1}}, {I32, {1}, {1}}, {1}, {1}),
        {"add_n of one input", tfs::BuiltinOperator_ADD_N, {{F, {2}, {1, 2}}}, {F, {2}, {1, 2}}},
        {"add_n of two shapes", tfs::BuiltinOperator_ADD_N, {{F, {2}, {1, 2}}, {F, {1}, {1}}}, {F, {2}, {2, 3}}},
        {"add_n of int64", tfs::BuiltinOperator_ADD_N, {{I64, {1}, {1}}, {I64, {1}, {1}}}, {I64, {1}, {2}}},
        binary("xor of float32", tfs::BuiltinOperator_BITWISE_XOR, F, {F, {1}, {1}}, {F, {1}, {1}}, {1}, {0}),
        binary("right shift of int64", tfs::BuiltinOperator_RIGHT_SHIFT, I64, {I64, {1}, {1}}, {I64, {1}, {1}}, {1},
               {0}),
        binary("div of int64", tfs::BuiltinOperator_DIV, I64, {I64, {1}, {1}}, {I64, {1}, {1}}, {1}, {1}),
        binary("pow of int16", tfs::BuiltinOperator_POW, I16, {I16, {1}, {1}}, {I16, {1}, {1}}, {1}, {1}),
        {"cast to complex64", tfs::BuiltinOperator_CAST, {{F, {1}, {1}}}, {tfs::TensorType_COMPLEX64, {1}, {1}}},
        {"bitcast uint8 to int32 of a short last dimension",
         tfs::BuiltinOperator_BITCAST,
         {{U8, {2, 3}, {1, 2, 3, 4, 5, 6}}},
         {I32, {2}, {0, 0}}},
        {"gelu version 4", tfs::BuiltinOperator_GELU, {{F, {1}, {1}}}, {F, {1}, {1}}, 4},
        {"cast version 9", tfs::BuiltinOperator_CAST, {{F, {1}, {1}}}, {I32, {1}, {1}}, 9},
    };
    for (const cTypedCase& c : cases)
        expectRefused(c);
}
} // namespace
