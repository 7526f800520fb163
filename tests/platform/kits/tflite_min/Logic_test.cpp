// The comparisons, LOGICAL_AND, LOGICAL_OR, LOGICAL_NOT, SELECT and SELECT_V2 over each element type they take,
// with broadcasting and NaN and infinities, against references written here; and what their checks refuse.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <cmath>

namespace {
using namespace TinyTfliteTyped;

// A column of two against a row of four: every pair, NaN and the infinities among them.
struct cComparison
{
    tfs::BuiltinOperator code;
    bool (*reference)(double, double);
};

const cComparison kComparisons[] = {
    {tfs::BuiltinOperator_EQUAL, [](double a, double b) { return a == b; }},
    {tfs::BuiltinOperator_NOT_EQUAL, [](double a, double b) { return a != b; }},
    {tfs::BuiltinOperator_LESS, [](double a, double b) { return a < b; }},
    {tfs::BuiltinOperator_LESS_EQUAL, [](double a, double b) { return a <= b; }},
    {tfs::BuiltinOperator_GREATER, [](double a, double b) { return a > b; }},
    {tfs::BuiltinOperator_GREATER_EQUAL, [](double a, double b) { return a >= b; }},
};

cTypedCase comparisonCase(const cComparison& c, tfs::TensorType type, std::vector<double> column,
                          std::vector<double> row)
{
    std::vector<double> want;
    for (const double a : column)
        for (const double b : row)
            want.push_back(c.reference(a, b) ? 1 : 0);
    return {std::string(tfs::EnumNameBuiltinOperator(c.code)) + " " + tfs::EnumNameTensorType(type),
            c.code,
            {{type, {static_cast<int>(column.size()), 1}, column}, {type, {static_cast<int>(row.size())}, row}},
            {B, {static_cast<int>(column.size()), static_cast<int>(row.size())}, want}};
}

TEST(TfliteLogic, ComparisonsBroadcastOverEveryTypeTheyTake)
{
    for (const cComparison& c : kComparisons) {
        runTypedCase(comparisonCase(c, F, {1.5, kNaN, -kInf}, {1.5, kNaN, kInf, -kInf, -0.0}));
        runTypedCase(comparisonCase(c, I32, {-2147483648.0, 7}, {7, -2147483648.0, 2147483647.0}));
        runTypedCase(comparisonCase(c, I64, {-9e15, 3}, {-9e15, 9e15, 3}));
    }
    // Equality also takes bool, and every comparison int16 (its codes as they are).
    for (const cComparison& c : {kComparisons[0], kComparisons[1]})
        runTypedCase(comparisonCase(c, B, {0, 1}, {0, 1}));
    for (const cComparison& c : kComparisons)
        runTypedCase(comparisonCase(c, I16, {-32768, 5}, {5, -32768, 32767}));
}

// Quantised int16 inputs of two scales: EQUAL and NOT_EQUAL compare real values as the int8 form does (centred,
// shifted left by 8, scaled; so to 1/256: 251 at 0.001 equals 100 at 0.0025), the orderings compare the codes, as
// the runtime does.
int64_t rescaled16(int64_t code, double scale)
{
    // The reference's multiplier of the scale (Q31, shift at most 0) applied with rounding half away from zero.
    int shift = 0;
    const double fraction = std::frexp(scale, &shift);
    int64_t multiplier = std::llround(fraction * double(int64_t{1} << 31));
    if (multiplier == int64_t{1} << 31) {
        multiplier /= 2;
        ++shift;
    }
    const int64_t product = code * 256 * multiplier;
    const int64_t high = (product + (product >= 0 ? int64_t{1} << 30 : 1 - (int64_t{1} << 30))) / (int64_t{1} << 31);
    const int right = -shift;
    const int64_t mask = (int64_t{1} << right) - 1, rest = high & mask;
    const int64_t threshold = (mask >> 1) + (high < 0 ? 1 : 0);
    return (high >> right) + (rest > threshold ? 1 : 0);
}

TEST(TfliteLogic, QuantisedInt16EqualityRescalesAndOrderingComparesCodes)
{
    const std::vector<int16_t> a = {251, 250, 100, -251, 32767, -32768, 0, 400, 258, -1};
    const std::vector<int16_t> b = {100, 100, 100, -100, 13107, -32768, 0, 400, 103, 0};
    const float sa = 0.001f, sb = 0.0025f;
    for (const cComparison& c : {kComparisons[0], kComparisons[1], kComparisons[2], kComparisons[5]}) {
        const bool rescaled = c.code == tfs::BuiltinOperator_EQUAL || c.code == tfs::BuiltinOperator_NOT_EQUAL;
        const std::string label = std::string("int16 of two scales ") + tfs::EnumNameBuiltinOperator(c.code);
        SCOPED_TRACE(label);
        cModelBuilder m;
        const int x = m.tensor("a", I16, {10});
        m.quantise(x, {sa}, {0});
        const int y = m.tensor("b", I16, {10});
        m.quantise(y, {sb}, {0});
        const int z = m.tensor("z", B, {10});
        m.op(c.code, {x, y}, {z});
        m.io({x, y}, {z});
        cCollectingReporter reporter;
        auto loaded = load(m.finish(), &reporter);
        ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        tflite::Interpreter& in = *loaded->interpreter;
        ASSERT_EQ(in.AllocateTensors(), kTfLiteOk) << reporter.fLast;
        std::copy(a.begin(), a.end(), in.input_tensor(0)->data.i16);
        std::copy(b.begin(), b.end(), in.input_tensor(1)->data.i16);
        ASSERT_EQ(in.Invoke(), kTfLiteOk) << reporter.fLast;
        recordCase(*loaded, label);
        for (size_t i = 0; i < a.size(); ++i) {
            const bool want = rescaled ? c.reference(double(rescaled16(a[i], sa)), double(rescaled16(b[i], sb)))
                                       : c.reference(a[i], b[i]);
            EXPECT_EQ(in.output_tensor(0)->data.b[i], want) << "element " << i;
        }
    }
    // Equal in value but apart in codes: the rescaled equality, not the codes, decides.
    EXPECT_EQ(rescaled16(251, sa), rescaled16(100, sb));
    EXPECT_NE(rescaled16(258, sa), rescaled16(100, sb));
}

TEST(TfliteLogic, LogicalOperatorsBroadcastOverBool)
{
    const cTypedCase cases[] = {
        {"and",
         tfs::BuiltinOperator_LOGICAL_AND,
         {{B, {2, 1}, {0, 1}}, {B, {1, 2}, {0, 1}}},
         {B, {2, 2}, {0, 0, 0, 1}}},
        {"or", tfs::BuiltinOperator_LOGICAL_OR, {{B, {2, 1}, {0, 1}}, {B, {2}, {0, 1}}}, {B, {2, 2}, {0, 1, 1, 1}}},
        {"or with a scalar", tfs::BuiltinOperator_LOGICAL_OR, {{B, {}, {0}}, {B, {3}, {1, 0, 1}}}, {B, {3}, {1, 0, 1}}},
        {"not", tfs::BuiltinOperator_LOGICAL_NOT, {{B, {2, 2}, {0, 1, 1, 0}}}, {B, {2, 2}, {1, 0, 0, 1}}},
    };
    for (const cTypedCase& c : cases)
        runTypedCase(c);
}

TEST(TfliteLogic, SelectPicksByTheConditionOverEveryValueType)
{
    for (const tfs::TensorType t : {F, I32, I64, I16, I8, U8, B}) {
        const std::string type = tfs::EnumNameTensorType(t);
        const bool flags = t == B;
        // Values 1.. and 11.. (0 and 1 for bool) tell the two inputs apart.
        const std::vector<double> x =
            flags ? std::vector<double>{1, 1, 1, 1, 1, 1} : std::vector<double>{1, 2, 3, 4, 5, 6};
        const std::vector<double> y = flags ? std::vector<double>(6, 0) : std::vector<double>{11, 12, 13, 14, 15, 16};
        const auto pick = [&](std::vector<int> fromX) {
            std::vector<double> w;
            for (size_t i = 0; i < fromX.size(); ++i)
                w.push_back(fromX[i] ? x[i] : y[i]);
            return w;
        };
        const cTypedCase cases[] = {
            {"select, same shapes " + type,
             tfs::BuiltinOperator_SELECT,
             {{B, {2, 3}, {1, 0, 0, 1, 1, 0}}, {t, {2, 3}, x}, {t, {2, 3}, y}},
             {t, {2, 3}, pick({1, 0, 0, 1, 1, 0})}},
            {"select, rows by a rank-1 condition " + type,
             tfs::BuiltinOperator_SELECT,
             {{B, {2}, {0, 1}}, {t, {2, 3}, x}, {t, {2, 3}, y}},
             {t, {2, 3}, pick({0, 0, 0, 1, 1, 1})}},
            {"select, a scalar condition " + type,
             tfs::BuiltinOperator_SELECT,
             {{B, {}, {1}}, {t, {2, 3}, x}, {t, {2, 3}, y}},
             {t, {2, 3}, pick({1, 1, 1, 1, 1, 1})}},
            {"select_v2, all three broadcast " + type,
             tfs::BuiltinOperator_SELECT_V2,
             {{B, {2, 1}, {1, 0}}, {t, {3}, {x[0], x[1], x[2]}}, {t, {2, 1}, {y[0], y[3]}}},
             {t, {2, 3}, {x[0], x[1], x[2], y[3], y[3], y[3]}}},
        };
        for (const cTypedCase& c : cases)
            runTypedCase(c);
    }
}

TEST(TfliteLogic, TypesShapesAndVersionsOutsideTheKernelsAreRefused)
{
    const cTypedCase cases[] = {
        {"less of bool", tfs::BuiltinOperator_LESS, {{B, {1}, {0}}, {B, {1}, {0}}}, {B, {1}, {0}}},
        {"greater of bool", tfs::BuiltinOperator_GREATER, {{B, {1}, {0}}, {B, {1}, {0}}}, {B, {1}, {0}}},
        {"less_equal of int16 and int32",
         tfs::BuiltinOperator_LESS_EQUAL,
         {{I16, {1}, {0}}, {I32, {1}, {0}}},
         {B, {1}, {0}}},
        {"equal of mixed types", tfs::BuiltinOperator_EQUAL, {{F, {1}, {0}}, {I32, {1}, {0}}}, {B, {1}, {0}}},
        {"greater into float32", tfs::BuiltinOperator_GREATER, {{F, {1}, {0}}, {F, {1}, {0}}}, {F, {1}, {0}}},
        {"equal of shapes that do not broadcast",
         tfs::BuiltinOperator_EQUAL,
         {{F, {2}, {0, 0}}, {F, {3}, {0, 0, 0}}},
         {B, {3}, {0, 0, 0}}},
        {"and of float32", tfs::BuiltinOperator_LOGICAL_AND, {{F, {1}, {0}}, {F, {1}, {0}}}, {B, {1}, {0}}},
        {"not into float32", tfs::BuiltinOperator_LOGICAL_NOT, {{B, {1}, {0}}}, {F, {1}, {0}}},
        {"select on a float32 condition",
         tfs::BuiltinOperator_SELECT,
         {{F, {2}, {0, 1}}, {F, {2}, {0, 0}}, {F, {2}, {0, 0}}},
         {F, {2}, {0, 0}}},
        {"select on a rank-1 condition of the wrong length",
         tfs::BuiltinOperator_SELECT,
         {{B, {3}, {0, 1, 0}}, {F, {2, 3}, {0, 0, 0, 0, 0, 0}}, {F, {2, 3}, {0, 0, 0, 0, 0, 0}}},
         {F, {2, 3}, {0, 0, 0, 0, 0, 0}}},
        {"select of values of two shapes",
         tfs::BuiltinOperator_SELECT,
         {{B, {2}, {0, 1}}, {F, {2}, {0, 0}}, {F, {1}, {0}}},
         {F, {2}, {0, 0}}},
        {"select_v2 of shapes that do not broadcast",
         tfs::BuiltinOperator_SELECT_V2,
         {{B, {2}, {0, 1}}, {F, {3}, {0, 0, 0}}, {F, {1}, {0}}},
         {F, {3}, {0, 0, 0}}},
        {"select_v2 of mixed value types",
         tfs::BuiltinOperator_SELECT_V2,
         {{B, {1}, {0}}, {F, {1}, {0}}, {I32, {1}, {0}}},
         {F, {1}, {0}}},
        {"less_equal version 3", tfs::BuiltinOperator_LESS_EQUAL, {{F, {1}, {0}}, {F, {1}, {0}}}, {B, {1}, {0}}, 3},
        {"equal version 6", tfs::BuiltinOperator_EQUAL, {{F, {1}, {0}}, {F, {1}, {0}}}, {B, {1}, {0}}, 6},
    };
    for (const cTypedCase& c : cases)
        expectRefused(c);
}
} // namespace
