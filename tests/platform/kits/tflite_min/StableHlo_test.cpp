// The StableHLO operators that move and combine data: element-wise arithmetic at the integer types' ends, padding
// and dilation, gather and scatter by their dimension numbers, and the refusal of every malformed attribute.

#include "tests/platform/kits/tflite_min/StableHloCases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace StableHloDataCases {
using namespace StableHloCases;
// Declared here: the batched test files bring other F and I32 into the enclosing scope.
constexpr auto F = tfs::TensorType_FLOAT32;
constexpr auto I32 = tfs::TensorType_INT32;
// Lives at namespace scope because the default argument of rowsWith uses it, and a default
// argument cannot in general refer to the local variables of the enclosing function.
constexpr auto kAdd = tfs::BuiltinOperator_STABLEHLO_ADD;

// ---- Element-wise operators.

// A binary operator over two graph inputs of one shape and type.
tBytes binaryModel(tfs::BuiltinOperator code, tfs::TensorType type, std::vector<int> a, std::vector<int> b,
                   tfs::TensorType outType)
{
    // The result takes its shape from a, while b and outType are free to disagree with it. No
    // check is made here, so the refusal test can build mismatched operands and meet the error
    // when the kernels prepare.
    cModelBuilder m;
    const int x = m.tensor("x", type, a);
    const int y = m.tensor("y", type, b);
    const int z = m.tensor("z", outType, a);
    m.op(code, {x, y}, {z});
    m.io({x, y}, {z});
    return m.finish();
}

// Builds a model of two rank 1 inputs, fills both and returns the output. T must be the C++ type
// that matches the tensor type, and b must be as long as a, since both tensors are declared with
// a's length.
template <class T>
std::vector<T> runBinary(tfs::BuiltinOperator code, tfs::TensorType type, const std::vector<T>& a,
                         const std::vector<T>& b)
{
    const int n = static_cast<int>(a.size());
    cRun run(binaryModel(code, type, {n}, {n}, type));
    // This is an EXPECT because the fatal ASSERT macros need a function that returns void. The
    // early return below does their work: it yields an empty vector, which the caller has to
    // detect before indexing.
    EXPECT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
    if (run.allocate != kTfLiteOk)
        return {};
    setInput(run.interpreter(), 0, a);
    setInput(run.interpreter(), 1, b);
    EXPECT_EQ(run.invoke(std::string(tfs::EnumNameBuiltinOperator(code)) + " " + tfs::EnumNameTensorType(type)),
              kTfLiteOk)
        << run.reporter.fLast;
    return outputOf<T>(run.interpreter(), 0);
}

// The expected results written with 64-bit arithmetic and the wrap of two's complement spelled out.
template <class T> T wrapped(int64_t v)
{
    // Keeps the low bits that fit T: for int8_t the mask is 255, so 200 stays 200 and 10000
    // becomes 16. Eight-byte types get their mask directly, because shifting a 64-bit value by 64
    // is undefined.
    const uint64_t bits =
        static_cast<uint64_t>(v) & (sizeof(T) == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * sizeof(T))) - 1);
    // When the sign bit of T is set, the bits from that one upwards are filled with ones. For
    // int8_t, 200 has bit 7 set; or-ing it with ~127 gives the 64-bit pattern of -56, which the
    // cast then carries over unchanged.
    if constexpr (std::is_signed_v<T>)
        if (bits >> (8 * sizeof(T) - 1))
            return static_cast<T>(static_cast<int64_t>(bits | ~((uint64_t{1} << (8 * sizeof(T) - 1)) - 1)));
    // Unsigned types and values with a clear sign bit arrive here already in range: the uint32_t
    // sum 0xffffffff + 2 has been masked from 0x100000001 to 1.
    return static_cast<T>(bits);
}

// Compares the kernel's result with reference, which computes in int64_t before wrapped cuts it
// down to T. For types of up to 32 bits the sums and products used here fit in 64 bits; with
// int64_t operands the reference itself must avoid signed overflow.
template <class T>
void expectBinary(tfs::BuiltinOperator code, tfs::TensorType type, const std::vector<T>& a, const std::vector<T>& b,
                  const std::function<int64_t(int64_t, int64_t)>& reference)
{
    SCOPED_TRACE(std::string(tfs::EnumNameBuiltinOperator(code)) + " " + tfs::EnumNameTensorType(type));
    const std::vector<T> got = runBinary(code, type, a, b);
    // Fatal on purpose: after a failed allocation the result is empty, and the loop below would
    // read past its end.
    ASSERT_EQ(got.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(got[i], wrapped<T>(reference(static_cast<int64_t>(a[i]), static_cast<int64_t>(b[i])))) << i;
}

TEST(TfliteStableHlo, IntegerArithmeticWrapsAtTheTypesEnds)
{
    const auto add = [](int64_t x, int64_t y) { return x + y; };
    const auto mul = [](int64_t x, int64_t y) { return x * y; };
    const auto max = [](int64_t x, int64_t y) { return std::max(x, y); };
    const auto min = [](int64_t x, int64_t y) { return std::min(x, y); };
    const auto bitAnd = [](int64_t x, int64_t y) { return x & y; };
    // Multiplies by a power of two, since left-shifting a negative value was undefined before
    // C++20. The range test runs first, so the inner shift sees counts from 0 to 31: -3 by 1 gives
    // -6, while 5 by -1 and 7 by 100 give 0. The limit of 32 fits INT32, so the int8 case brings
    // its own lambda.
    const auto shift = [](int64_t x, int64_t s) -> int64_t { return s < 0 || s >= 32 ? 0 : x * (int64_t{1} << s); };
    using B = tfs::BuiltinOperator;
    // The pairs cross both ends of int8: 100 + 100 = 200 wraps to -56, 100 * 100 = 10000 wraps to
    // 16, -128 + -1 wraps to 127, and -128 * -1 = 128 wraps back to -128.
    const std::vector<int8_t> a8 = {100, -128, 127, -1, 0, 37};
    const std::vector<int8_t> b8 = {100, -1, 1, -1, -128, -3};
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_ADD, tfs::TensorType_INT8, a8, b8, add);
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_MULTIPLY, tfs::TensorType_INT8, a8, b8, mul);
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_MAXIMUM, tfs::TensorType_INT8, a8, b8, max);
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_MINIMUM, tfs::TensorType_INT8, a8, b8, min);
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_AND, tfs::TensorType_INT8, a8, b8, bitAnd);
    // 300 * 300 = 90000 wraps to 24464, while 181 * 181 = 32761 just fits below 32767, so the two
    // sides of the limit are both covered.
    const std::vector<int16_t> a16 = {32767, -32768, 300, -7, 181, 1};
    const std::vector<int16_t> b16 = {1, -1, 300, 9, 181, 15};
    expectBinary<int16_t>(B::BuiltinOperator_STABLEHLO_MULTIPLY, tfs::TensorType_INT16, a16, b16, mul);
    expectBinary<int16_t>(B::BuiltinOperator_STABLEHLO_ADD, tfs::TensorType_INT16, a16, b16, add);
    const int32_t top = std::numeric_limits<int32_t>::max(), bottom = std::numeric_limits<int32_t>::min();
    // 65536 * 65536 and 2^30 * 4 are both 2^32, whose low 32 bits are 0. The first two pairs step
    // over the upper and lower end when added.
    const std::vector<int32_t> a32 = {top, bottom, 65536, -5, 1 << 30, 7};
    const std::vector<int32_t> b32 = {1, -1, 65536, 3, 4, -9};
    expectBinary<int32_t>(B::BuiltinOperator_STABLEHLO_ADD, I32, a32, b32, add);
    expectBinary<int32_t>(B::BuiltinOperator_STABLEHLO_MULTIPLY, I32, a32, b32, mul);
    expectBinary<int32_t>(B::BuiltinOperator_STABLEHLO_AND, I32, a32, b32, bitAnd);
    // 3 + 0xfffffffd is exactly 2^32 and wraps to 0. For the maximum, values with the top bit set
    // must win: a signed comparison would read 0x80000000 as negative and choose 2.
    const std::vector<uint32_t> au = {0xffffffffu, 0x80000000u, 3, 0};
    const std::vector<uint32_t> bu = {2, 2, 0xfffffffdu, 5};
    expectBinary<uint32_t>(B::BuiltinOperator_STABLEHLO_ADD, tfs::TensorType_UINT32, au, bu, add);
    expectBinary<uint32_t>(B::BuiltinOperator_STABLEHLO_MAXIMUM, tfs::TensorType_UINT32, au, bu, max);
    const std::vector<int64_t> a64 = {std::numeric_limits<int64_t>::max(), -4, 1ll << 40};
    const std::vector<int64_t> b64 = {1, 6, 1ll << 20};
    // INT64_MAX + 1 would overflow in the shared add lambda, so this reference adds as unsigned
    // and converts back, giving INT64_MIN. Here wrapped changes nothing, as the mask covers all 64
    // bits.
    expectBinary<int64_t>(B::BuiltinOperator_STABLEHLO_ADD, tfs::TensorType_INT64, a64, b64,
                          [](int64_t x, int64_t y) { return static_cast<int64_t>(static_cast<uint64_t>(x) + y); });
    expectBinary<int64_t>(B::BuiltinOperator_STABLEHLO_MINIMUM, tfs::TensorType_INT64, a64, b64, min);
    // Counts outside the width give 0; a negative value shifts as its bits.
    expectBinary<int32_t>(B::BuiltinOperator_STABLEHLO_SHIFT_LEFT, I32, {1, -1, 5, 3, 1, 7, -3},
                          {31, 4, -1, 32, 0, 100, 1}, shift);
    // Counts are judged against the width of the element type: 1 shifted by 8 must be 0 for int8,
    // though 8 would be a valid count for int32. -1 by 7 gives -128, the lowest value.
    expectBinary<int8_t>(B::BuiltinOperator_STABLEHLO_SHIFT_LEFT, tfs::TensorType_INT8, {-1, 1, 3, 1}, {7, 8, 2, -2},
                         [](int64_t x, int64_t s) -> int64_t { return s < 0 || s >= 8 ? 0 : x << s; });
}

TEST(TfliteStableHlo, FloatAndBoolOperandsComputeAsTheReference)
{
    using B = tfs::BuiltinOperator;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> a = {1.5f, -2.0f, nan, 3.0f, 1e38f};
    const std::vector<float> b = {0.25f, 4.0f, 1.0f, nan, 1e38f};
    // The results are checked element by element, since a NaN never compares equal to itself and a
    // comparison of whole vectors would fail on it.
    const auto sum = runBinary(B::BuiltinOperator_STABLEHLO_ADD, F, a, b);
    const auto product = runBinary(B::BuiltinOperator_STABLEHLO_MULTIPLY, F, a, b);
    const auto larger = runBinary(B::BuiltinOperator_STABLEHLO_MAXIMUM, F, a, b);
    const auto smaller = runBinary(B::BuiltinOperator_STABLEHLO_MINIMUM, F, a, b);
    ASSERT_EQ(sum.size(), a.size());
    EXPECT_EQ(sum[0], 1.75f);
    EXPECT_EQ(product[1], -8.0f);
    // 1e38 * 1e38 is far above the largest float, about 3.4e38, so the product must become
    // infinity and not stay at the largest finite value.
    EXPECT_TRUE(std::isinf(product[4]));
    // As std::max and std::min pick: a NaN on the left is kept, one on the right loses.
    EXPECT_TRUE(std::isnan(larger[2]));
    // std::max(a, b) returns a unless a < b, and a comparison with NaN is false. Hence 3 survives
    // a NaN on its right, whereas at index 2 the NaN on the left survives the 1. Swapping the
    // operands inside a kernel would break these lines.
    EXPECT_EQ(larger[3], 3.0f);
    EXPECT_TRUE(std::isnan(smaller[2]));
    EXPECT_EQ(smaller[3], 3.0f);
    EXPECT_EQ(larger[0], 1.5f);
    EXPECT_EQ(smaller[1], -2.0f);
    // Read column by column, x and y run through the four combinations of a two-input truth table.
    const std::vector<bool> x = {false, false, true, true}, y = {false, true, false, true};
    // Bools need their own runner because std::vector<bool> packs its bits and offers no array of
    // bool to copy from. The elements therefore go in and out one at a time through the typed
    // tensor pointers.
    const auto boolOf = [&](B code) {
        cRun run(binaryModel(code, tfs::TensorType_BOOL, {4}, {4}, tfs::TensorType_BOOL));
        EXPECT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        std::vector<bool> out;
        if (run.allocate != kTfLiteOk)
            return out;
        for (size_t i = 0; i < 4; ++i) {
            run.interpreter().typed_input_tensor<bool>(0)[i] = x[i];
            run.interpreter().typed_input_tensor<bool>(1)[i] = y[i];
        }
        EXPECT_EQ(run.invoke(std::string(tfs::EnumNameBuiltinOperator(code)) + " BOOL"), kTfLiteOk);
        for (size_t i = 0; i < 4; ++i)
            out.push_back(run.interpreter().typed_output_tensor<bool>(0)[i]);
        return out;
    };
    // On bools, addition and maximum act as a logical or (true + true stays true), while
    // multiplication and AND act as a logical and.
    EXPECT_EQ(boolOf(B::BuiltinOperator_STABLEHLO_ADD), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(boolOf(B::BuiltinOperator_STABLEHLO_MULTIPLY), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(boolOf(B::BuiltinOperator_STABLEHLO_AND), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(boolOf(B::BuiltinOperator_STABLEHLO_MAXIMUM), (std::vector<bool>{false, true, true, true}));
}

TEST(TfliteStableHlo, ElementwiseRefusesOperandsItDoesNotTake)
{
    using B = tfs::BuiltinOperator;
    struct cCase
    {
        const char* label;
        tBytes model;
    };
    // Each entry is a well-formed model with one thing the operator must not accept. The models
    // are built while the array is initialised, before the first one runs.
    const cCase cases[] = {
        {"operands of two shapes (no broadcast)", binaryModel(B::BuiltinOperator_STABLEHLO_ADD, F, {2, 3}, {3}, F)},
        {"operands of two types",
         [] {
             // Assembled by hand because binaryModel gives both operands the same type.
             cModelBuilder m;
             const int x = m.tensor("x", F, {2});
             const int y = m.tensor("y", I32, {2});
             const int z = m.tensor("z", F, {2});
             m.op(tfs::BuiltinOperator_STABLEHLO_MULTIPLY, {x, y}, {z});
             m.io({x, y}, {z});
             return m.finish();
         }()},
        {"a float AND", binaryModel(B::BuiltinOperator_STABLEHLO_AND, F, {2}, {2}, F)},
        {"an int64 shift",
         binaryModel(B::BuiltinOperator_STABLEHLO_SHIFT_LEFT, tfs::TensorType_INT64, {2}, {2}, tfs::TensorType_INT64)},
        {"a result of another type", binaryModel(B::BuiltinOperator_STABLEHLO_MAXIMUM, I32, {2}, {2}, F)},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        cRun run(c.model);
        // The interpreter has to build, so that the error expected next comes from preparing the
        // operator and not from a model that could not be loaded.
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        // rfind with start position 0 can match at the very beginning alone, which makes it a
        // prefix test. The first message is the one examined, because later ones may come from
        // callers passing the failure on.
        EXPECT_EQ(run.reporter.fAll.front().rfind("STABLEHLO_", 0), 0u) << run.reporter.fAll.front();
    }
}

// ---- STABLEHLO_PAD and DILATE.

struct cPadding
{
    // Each list has one entry per operand dimension. A negative low or high crops; interior counts
    // the fill elements between two neighbours. A dimension of n elements becomes low + n + (n -
    // 1) * interior + high: 3 elements with paddings 0, 1 and interior 2 give 8.
    std::vector<int64_t> low, high, interior;
};

tBytes padModel(const std::vector<int>& in, const std::vector<int>& out, const cPadding& p, bool scalarValue = true)
{
    cModelBuilder m;
    const int x = m.tensor("x", I32, in);
    // The fill value is a constant in the model, not a graph input. It must stay equal to the 9
    // with which paddedReference starts. Without scalarValue it gets shape {1}, still one element
    // but no longer a scalar, which the kernel has to refuse.
    const int v = m.ints("value", scalarValue ? std::vector<int>{} : std::vector<int>{1}, {9});
    const int y = m.tensor("y", I32, out);
    tfs::StablehloPadOptionsT o;
    o.edge_padding_low = p.low;
    o.edge_padding_high = p.high;
    o.interior_padding = p.interior;
    m.op(tfs::BuiltinOperator_STABLEHLO_PAD, {x, v}, {y}).builtin_options_2.Set(o);
    m.io({x}, {y});
    return m.finish();
}

// The padded output by the definition: input element c lands at low + c * (interior + 1) where that lies inside.
std::vector<int32_t> paddedReference(const std::vector<int32_t>& x, const std::vector<int>& in,
                                     const std::vector<int>& out, const cPadding& p)
{
    // With no dimensions the product stays 1, the single element of a scalar; a dimension of 0
    // makes the output empty.
    size_t total = 1;
    for (const int d : out)
        total *= static_cast<size_t>(d);
    std::vector<int32_t> y(total, 9);
    for (size_t i = 0; i < x.size(); ++i) {
        size_t rest = i, flat = 0;
        bool inside = true;
        std::vector<int64_t> at(in.size());
        // Splits the flat index into coordinates from the last dimension to the first: in shape
        // {2, 3}, i = 4 gives {1, 1}. The test d-- > 0 lets the unsigned counter reach 0 without
        // wrapping inside the loop.
        for (size_t d = in.size(); d-- > 0;) {
            at[d] = static_cast<int64_t>(rest % static_cast<size_t>(in[d]));
            rest /= static_cast<size_t>(in[d]);
        }
        for (size_t d = 0; d < in.size(); ++d) {
            // With low {1, 0} and interior {1, 2}, coordinates {1, 1} land at 1 + 1 * 2 = 3 and 0
            // + 1 * 3 = 3. In an output of shape {4, 8} that is flat index 27, which receives the
            // value 5.
            const int64_t o = p.low[d] + at[d] * (p.interior[d] + 1);
            inside = inside && o >= 0 && o < out[d];
            // A negative position is raised to 0 so that the unsigned cast does not produce a huge
            // number. The flat index is then meaningless, but inside is already false and it goes
            // unused.
            flat = flat * static_cast<size_t>(out[d]) + static_cast<size_t>(std::max<int64_t>(o, 0));
        }
        if (inside)
            y[flat] = x[i];
    }
    return y;
}

TEST(TfliteStableHlo, PadSpreadsCropsAndFills)
{
    struct cCase
    {
        const char* label;
        std::vector<int> in, out;
        cPadding p;
    };
    // The braces after the two shapes are low, high and interior, each listed by dimension. In
    // "negative edges cut into the interior", rows land at -1 and 2 and columns at -2, 0 and 2, so
    // just the 5 and the 6 survive. "everything cropped" spreads 2 elements to 3 and removes 2 +
    // 1, leaving none.
    const cCase cases[] = {
        {"edges only", {2, 3}, {5, 4}, {{1, 0}, {2, 1}, {0, 0}}},
        {"interior and edges", {2, 3}, {4, 8}, {{1, 0}, {0, 1}, {1, 2}}},
        {"negative edges crop", {3, 4}, {2, 3}, {{-1, 0}, {0, -1}, {0, 0}}},
        {"negative edges cut into the interior", {2, 3}, {3, 3}, {{-1, -2}, {0, 0}, {2, 1}}},
        {"rank 3, everything at once", {2, 2, 3}, {5, 2, 5}, {{0, 1, -1}, {1, -1, 1}, {2, 0, 1}}},
        {"a scalar", {}, {}, {{}, {}, {}}},
        {"everything cropped", {2}, {0}, {{-2}, {-1}, {1}}},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const tBytes model = padModel(c.in, c.out, c.p);
        // The seed has one fixed name, so a single case is picked to write it. The choice goes by
        // label: renaming that case without changing this line would silently stop the seed.
        if (std::string(c.label) == "interior and edges")
            writeSeed("op_stablehlo_pad", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        // The element count comes from the tensor's byte size, 4 bytes per int32, which also
        // serves the scalar case, where there is no dimension to multiply.
        std::vector<int32_t> x(run.interpreter().input_tensor(0)->bytes / 4);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<int32_t>(i) + 1;
        setInput(run.interpreter(), 0, x);
        ASSERT_EQ(run.invoke(std::string("stablehlo pad, ") + c.label), kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(dimsOfOutput(run.interpreter(), 0), c.out);
        EXPECT_EQ(outputOf<int32_t>(run.interpreter(), 0), paddedReference(x, c.in, c.out, c.p));
    }
}

// The output is declared with the input's shape although dilation enlarges it, so the right
// dimensions cannot simply be read from the model. The dilations tensor is sized by the list
// given, which lets a test pass two dilations for one dimension.
tBytes dilateModel(const std::vector<int>& in, const std::vector<int32_t>& dilations, bool computed)
{
    cModelBuilder m;
    const int x = m.tensor("x", F, in);
    const int d = m.ints("dilations", {static_cast<int>(dilations.size())}, dilations);
    const int v = m.floats("value", {}, {-0.5f});
    const int y = m.tensor("y", F, in);
    m.op(tfs::BuiltinOperator_DILATE, {x, d, v}, {y}).builtin_options_2.Set(tfs::DilateOptionsT{});
    m.io({x}, {y});
    // The computed variant reworks the finished bytes and finds its tensor by name, so the string
    // must match the name given to the dilations above.
    return computed ? computedByTheGraph(m.finish(), "dilations") : m.finish();
}

TEST(TfliteStableHlo, DilateSpreadsByItsDilationsConstantOrComputed)
{
    // Both ways of supplying the dilations must give the same result; the loop changes nothing
    // else about the model's data or the expected output.
    for (const bool computed : {false, true}) {
        SCOPED_TRACE(computed ? "computed" : "constant");
        const tBytes model = dilateModel({2, 3}, {3, 2}, computed);
        writeSeed(computed ? "op_dilate_computed" : "op_dilate", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        setInput(run.interpreter(), 0, std::vector<float>{1, 2, 3, 4, 5, 6});
        ASSERT_EQ(run.invoke(computed ? "dilate, computed" : "dilate"), kTfLiteOk) << run.reporter.fLast;
        // A dimension of n elements grows to (n - 1) * dilation + 1: 2 rows by 3 give 4, and 3
        // columns by 2 give 5.
        EXPECT_EQ(dimsOfOutput(run.interpreter(), 0), (std::vector<int>{4, 5}));
        const float p = -0.5f;
        // Input element (r, c) moves to (3r, 2c). The 4 at (1, 0) thus lands in row 3, column 0,
        // flat index 15, and the two rows between are entirely fill.
        EXPECT_EQ(outputOf<float>(run.interpreter(), 0),
                  (std::vector<float>{1, p, 2, p, 3, p, p, p, p, p, p, p, p, p, p, 4, p, 5, p, 6}));
    }
}

TEST(TfliteStableHlo, PaddingAttributesOutsideTheirRangeAreRefused)
{
    // Used with both signs for one dimension, 2 + 2^40 - 2^40 is 2 again, the declared size. The
    // resulting shape gives nothing away, so each edge has to be checked by itself.
    const int64_t huge = int64_t{1} << 40;
    struct cCase
    {
        const char* label;
        tBytes model;
    };
    // The cropped case asks for 2 - 2 - 1 = -1 elements. In the 2^31 case each dimension becomes 2
    // + 65536 = 65538, which fits in 32 bits, but their product is above 4 * 10^9, so the limit
    // applies to the whole element count.
    const cCase cases[] = {
        {"a negative interior", padModel({2}, {2}, {{0}, {0}, {-1}})},
        {"fewer paddings than dimensions", padModel({2, 2}, {2, 2}, {{0}, {0, 0}, {0, 0}})},
        {"more paddings than dimensions", padModel({2}, {2}, {{0, 0}, {0, 0}, {0, 0}})},
        {"no paddings at all", padModel({2}, {2}, {{}, {}, {}})},
        {"a dimension cropped below 0", padModel({2}, {0}, {{-2}, {-1}, {0}})},
        {"an edge beyond 32 bits", padModel({2}, {2}, {{huge}, {-huge}, {0}})},
        {"an interior beyond 32 bits", padModel({2}, {2}, {{0}, {0}, {huge}})},
        {"an output of 2^31 elements or more", padModel({2, 2}, {2, 2}, {{0, 0}, {0, 0}, {65536, 65536}})},
        {"a padding value that is no scalar", padModel({2}, {2}, {{0}, {0}, {0}}, false)},
        {"a dilation of 0", dilateModel({2}, {0}, false)},
        {"a computed dilation of 0", dilateModel({2}, {0}, true)},
        {"two dilations for one dimension", dilateModel({2}, {1, 1}, false)},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        cRun run(c.model);
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        // A model may fail at either stage. If allocation has already failed, Invoke must not be
        // called and the message count below is the remaining evidence.
        if (run.allocate == kTfLiteOk) {
            // A computed parameter is read when the graph runs.
            EXPECT_EQ(run.interpreter().Invoke(), kTfLiteError);
        }
        EXPECT_NE(run.reporter.fCount, 0);
    }
}

// ---- STABLEHLO_GATHER.

struct cGather
{
    // offsetDims are the result dimensions that run through a slice, collapsed the operand
    // dimensions of slice size 1 left out of the result, and startMap[k] the operand dimension
    // that component k of an index vector addresses. sliceSizes has one entry per operand
    // dimension. The cases use brace initialisation, so the order of the fields matters.
    std::vector<int64_t> offsetDims, collapsed, startMap, sliceSizes;
    // Names the dimension of the indices that holds the index vectors. A value equal to the
    // indices' rank means that every index is a scalar vector of its own.
    int64_t indexVectorDim = 0;
};

tBytes gatherModel(const std::vector<int>& operand, const std::vector<int>& indexShape,
                   const std::vector<int64_t>& indices, const std::vector<int>& out, const cGather& g)
{
    cModelBuilder m;
    const int x = m.tensor("x", F, operand);
    // The indices are stored in the model as int64 constants, which leaves the operand as the sole
    // graph input.
    const int i = m.values("indices", tfs::TensorType_INT64, indexShape, indices);
    const int y = m.tensor("y", F, out);
    tfs::StablehloGatherOptionsT o;
    o.offset_dims = g.offsetDims;
    o.collapsed_slice_dims = g.collapsed;
    o.start_index_map = g.startMap;
    o.slice_sizes = g.sliceSizes;
    o.index_vector_dim = g.indexVectorDim;
    m.op(tfs::BuiltinOperator_STABLEHLO_GATHER, {x, i}, {y}).builtin_options_2.Set(o);
    m.io({x}, {y});
    return m.finish();
}

TEST(TfliteStableHlo, GatherTakesClampedSlicesByItsDimensionNumbers)
{
    struct cCase
    {
        const char* label;
        std::vector<int> operand, indexShape;
        std::vector<int64_t> indices;
        cGather g;
        std::vector<int> out;
        std::vector<float> want;
    };
    // In the first case the start map {1, 0} sends the first component to dimension 1: the pair
    // {0, 2} starts at [2, 0, 0] and yields 17 to 20. Clamping uses the dimension less the slice
    // size, so row 7 of 3 becomes 3 - 1 = 2, and column 4 of 5 with a window of 2 becomes 3.
    const cCase cases[] = {
        // Two start indices per batch position, mapped to operand dimensions 1 and 0, slices [1, 2, 2] with the first
        // dimension collapsed.
        {"index vectors in the last dimension, mapped in reverse",
         {3, 4, 2},
         {2, 3, 2},
         {0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 0, 2},
         {{2, 3}, {0}, {1, 0}, {1, 2, 2}, 2},
         {2, 3, 2, 2},
         {1, 2, 3, 4, 3, 4, 5, 6, 13, 14, 15, 16, 9, 10, 11, 12, 11, 12, 13, 14, 17, 18, 19, 20}},
        // Rows of a matrix as an embedding lookup does it; starts past either end are clamped into the operand.
        {"rows, starts clamped",
         {3, 4},
         {4},
         {2, -5, 7, 1},
         {{1}, {0}, {0}, {1, 4}, 1},
         {4, 4},
         {9, 10, 11, 12, 1, 2, 3, 4, 9, 10, 11, 12, 5, 6, 7, 8}},
        // A window of two columns whose start would hang over the edge moves back inside.
        {"a slice clamped as a whole",
         {2, 5},
         {2, 1},
         {4, 1},
         {{1, 2}, {}, {1}, {2, 2}, 1},
         {2, 2, 2},
         {4, 5, 9, 10, 2, 3, 7, 8}},
        {"an index vector before the batch dimension",
         {4, 3},
         {1, 2},
         {3, 0},
         {{1}, {0}, {0}, {1, 3}, 0},
         {2, 3},
         {10, 11, 12, 1, 2, 3}},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const tBytes model = gatherModel(c.operand, c.indexShape, c.indices, c.out, c.g);
        if (std::string(c.label) == "rows, starts clamped")
            writeSeed("op_stablehlo_gather", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        // The element at flat index f holds f + 1, so the numbers in want tell directly which
        // elements were taken: in shape {3, 4}, 9 to 12 are row 2.
        setInput(run.interpreter(), 0, iota(run.interpreter().input_tensor(0)->bytes / 4));
        ASSERT_EQ(run.invoke(std::string("stablehlo gather, ") + c.label), kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(dimsOfOutput(run.interpreter(), 0), c.out);
        EXPECT_EQ(outputOf<float>(run.interpreter(), 0), c.want);
    }
}

TEST(TfliteStableHlo, GatherDimensionNumbersOutsideTheTensorsAreRefused)
{
    // Picks two rows of a {3, 4} operand into a {2, 4} result. The refusal cases start from this
    // valid set, so a rejection can be traced to what the case changed.
    const cGather good = {{1}, {0}, {0}, {1, 4}, 1};
    const auto with = [&](const std::function<void(cGather&)>& change) {
        cGather g = good;
        change(g);
        return gatherModel({3, 4}, {2, 1}, {0, 1}, {2, 4}, g);
    };
    const std::pair<const char*, tBytes> cases[] = {
        {"index_vector_dim past the indices' rank", with([](cGather& g) { g.indexVectorDim = 3; })},
        {"a negative index_vector_dim", with([](cGather& g) { g.indexVectorDim = -1; })},
        {"a slice size beyond its dimension", with([](cGather& g) {
             g.sliceSizes = {1, 5};
         })},
        {"a negative slice size", with([](cGather& g) {
             g.sliceSizes = {1, -1};
         })},
        {"too few slice sizes", with([](cGather& g) { g.sliceSizes = {1}; })},
        {"a collapsed dimension outside the operand", with([](cGather& g) { g.collapsed = {2}; })},
        {"a collapsed dimension of two elements", with([](cGather& g) {
             // A collapsed dimension vanishes from the result, so its slice size must be exactly
             // 1. This case and the next try 2 and 0, both of which are within the operand's 3
             // rows.
             g.sliceSizes = {2, 4};
         })},
        {"a collapsed dimension of no element", with([](cGather& g) {
             g.sliceSizes = {0, 4};
         })},
        {"collapsed dimensions repeated", with([](cGather& g) {
             // The offset dims are emptied as well, so that two collapsed plus no offset
             // dimensions still match the operand's rank of 2. Otherwise the count would be wrong
             // too and the repetition might not be what is refused.
             g.collapsed = {0, 0};
             g.offsetDims = {};
         })},
        {"a start map outside the operand", with([](cGather& g) { g.startMap = {5}; })},
        {"a start map longer than the index vector", with([](cGather& g) {
             g.startMap = {0, 1};
         })},
        {"offset dims outside the result", with([](cGather& g) { g.offsetDims = {4}; })},
        {"offset dims not ascending", with([](cGather& g) {
             // With nothing collapsed, both operand dimensions need an offset dim, and the result
             // would have rank 3. Dimensions 2 and 1 are then valid and right in number; their
             // order is the thing left to refuse.
             g.collapsed = {};
             g.offsetDims = {2, 1};
             g.sliceSizes = {1, 4};
         })},
        {"too few offset dims", with([](cGather& g) { g.offsetDims = {}; })},
        {"no options",
         [] {
             // The operator is added without setting its options, so the kernel must cope with
             // their absence before reading any dimension number.
             cModelBuilder m;
             const int x = m.tensor("x", F, {3});
             const int i = m.ints("i", {1}, {0});
             const int y = m.tensor("y", F, {1});
             m.op(tfs::BuiltinOperator_STABLEHLO_GATHER, {x, i}, {y});
             m.io({x}, {y});
             return m.finish();
         }()},
    };
    {
        // The control run: the unchanged numbers must be accepted. Without it, every case below
        // could pass because of some unrelated error in gatherModel.
        cRun run(with([](cGather&) {}));
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
    }
    for (const auto& [label, model] : cases) {
        SCOPED_TRACE(label);
        cRun run(model);
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        EXPECT_EQ(run.reporter.fAll.front().rfind("STABLEHLO_GATHER: ", 0), 0u) << run.reporter.fAll.front();
    }
}

// ---- STABLEHLO_SCATTER.

struct cScatter
{
    // windowDims are the dimensions of the updates that run through a window, inserted the operand
    // dimensions that the window lacks, and toOperand[k] the operand dimension addressed by
    // component k of an index vector. Together, windowDims and inserted must account for each
    // operand dimension once.
    std::vector<int64_t> windowDims, inserted, toOperand;
    int64_t indexVectorDim = 1;
};

// A scatter of float32 updates into a float32 operand (graph input 0); body: the codes of the update computation's
// operators over two scalars (none: the update replaces).
tBytes scatterModel(const std::vector<int>& operand, const std::vector<int>& indexShape,
                    const std::vector<int32_t>& indices, const std::vector<int>& updateShape,
                    const std::vector<float>& updates, const cScatter& g, const std::vector<tfs::BuiltinOperator>& body)
{
    cModelBuilder m;
    const int x = m.tensor("x", F, operand);
    const int i = m.ints("indices", indexShape, indices);
    const int u = m.floats("updates", updateShape, updates);
    const int y = m.tensor("y", F, operand);
    cModelBuilder computation;
    {
        // In the update computation a stands for the value already in the operand and b for the
        // update; the order counts for bodies that are not symmetric.
        const int a = computation.tensor("a", F, {});
        const int b = computation.tensor("b", F, {});
        // Starting from b makes an empty body return the update itself, which is the replacing
        // scatter.
        int last = b;
        for (size_t k = 0; k < body.size(); ++k) {
            const int r = computation.tensor("r" + std::to_string(k), F, {});
            // The first operator takes a and b, each later one the previous result and b. {ADD,
            // ADD} therefore builds (a + b) + b, a valid graph that the scatter kernel is expected
            // to refuse.
            computation.op(body[k], {k == 0 ? a : last, b}, {r});
            last = r;
        }
        computation.io({a, b}, {last});
    }
    tfs::StablehloScatterOptionsT o;
    o.update_window_dims = g.windowDims;
    o.inserted_window_dims = g.inserted;
    o.scatter_dims_to_operand_dims = g.toOperand;
    o.index_vector_dim = g.indexVectorDim;
    // The computation must be complete, with its inputs and outputs set, before it is added to the
    // model, and the index returned here is what ties the scatter to it.
    o.update_computation_subgraph_index = addSubgraph(m, computation);
    m.op(tfs::BuiltinOperator_STABLEHLO_SCATTER, {x, i, u}, {y}).builtin_options_2.Set(o);
    m.io({x}, {y});
    return m.finish();
}

TEST(TfliteStableHlo, ScatterCombinesUpdatesByTheBodysOperator)
{
    using B = tfs::BuiltinOperator;
    const auto ADD = B::BuiltinOperator_STABLEHLO_ADD;
    // For updates of shape {2, 3}: dimension 1 is the window, the operand's row dimension is
    // inserted, and each index names a row.
    const cScatter rows = {{1}, {0}, {0}, 1};
    const std::vector<float> tens = {10, 20, 30, 40, 50, 60};
    struct cCase
    {
        const char* label;
        std::vector<int> operand, indexShape;
        std::vector<int32_t> indices;
        std::vector<int> updateShape;
        std::vector<float> updates;
        cScatter g;
        std::vector<B> body;
        std::vector<float> want;
    };
    // Updates accumulate: row 1 hit twice starts at 4 and ends at 4 + 10 + 40 = 54, and element 2
    // multiplied by 2 and 10 gives 40. Unlike gather, scatter does not clamp: a window of 2
    // starting at 3 in 4 elements writes min(4, -1) = -1 and drops its second part.
    const cCase cases[] = {
        {"rows added", {3, 3}, {2, 1}, {0, 2}, {2, 3}, tens, rows, {ADD}, {11, 22, 33, 4, 5, 6, 47, 58, 69}},
        {"rows replaced", {3, 3}, {2, 1}, {0, 2}, {2, 3}, tens, rows, {}, {10, 20, 30, 4, 5, 6, 40, 50, 60}},
        {"rows by maximum",
         {3, 3},
         {2, 1},
         {2, 0},
         {2, 3},
         {0, 9, 0, 9, 0, 9},
         rows,
         {B::BuiltinOperator_STABLEHLO_MAXIMUM},
         {9, 2, 9, 4, 5, 6, 7, 9, 9}},
        {"one row twice, both added",
         {3, 3},
         {2, 1},
         {1, 1},
         {2, 3},
         tens,
         rows,
         {ADD},
         {1, 2, 3, 54, 75, 96, 7, 8, 9}},
        {"rows outside the operand dropped",
         {3, 3},
         {2, 1},
         {3, -1},
         {2, 3},
         tens,
         rows,
         {ADD},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"single elements multiplied",
         {2, 3},
         {3, 2},
         {0, 1, 1, 2, 0, 1},
         {3},
         {2, -1, 10},
         {{}, {0, 1}, {0, 1}, 1},
         {B::BuiltinOperator_STABLEHLO_MULTIPLY},
         {1, 40, 3, 4, 5, -6}},
        {"a window hanging over the end, its inside part kept",
         {4},
         {1, 1},
         {3},
         {1, 2},
         {-1, -2},
         {{1}, {}, {0}, 1},
         {B::BuiltinOperator_STABLEHLO_MINIMUM},
         {1, 2, 3, -1}},
        {"indices as scalars (index_vector_dim past their rank)",
         {3, 2},
         {2},
         {2, 0},
         {2, 2},
         {5, 6, 7, 8},
         {{1}, {0}, {0}, 1},
         {},
         {7, 8, 3, 4, 5, 6}},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const tBytes model = scatterModel(c.operand, c.indexShape, c.indices, c.updateShape, c.updates, c.g, c.body);
        if (std::string(c.label) == "rows added")
            writeSeed("op_stablehlo_scatter", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        setInput(run.interpreter(), 0, iota(run.interpreter().input_tensor(0)->bytes / 4));
        ASSERT_EQ(run.invoke(std::string("stablehlo scatter, ") + c.label), kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(outputOf<float>(run.interpreter(), 0), c.want);
    }
}

TEST(TfliteStableHlo, ScatterDimensionNumbersAndBodiesItCannotRunAreRefused)
{
    using B = tfs::BuiltinOperator;
    const auto ADD = B::BuiltinOperator_STABLEHLO_ADD;
    const std::vector<float> tens = {10, 20, 30, 40, 50, 60};
    // Applies one change to a valid scatter of two rows, or swaps its body. The default body is a
    // single ADD, so cases about dimension numbers do not fail over the computation.
    const auto rowsWith = [&](const std::function<void(cScatter&)>& change, std::vector<B> body = {kAdd}) {
        cScatter g = {{1}, {0}, {0}, 1};
        change(g);
        return scatterModel({3, 3}, {2, 1}, {0, 2}, {2, 3}, tens, g, body);
    };
    // These models must load and then fail while the operator is prepared. The last two call
    // scatterModel directly, because the fault lies in the shapes: three indices against two
    // updates, and a window of 3 over an operand of 2 columns.
    const std::pair<const char*, tBytes> prepared[] = {
        {"a body of two operators", rowsWith([](cScatter&) {}, {ADD, ADD})},
        {"a body of another operator", rowsWith([](cScatter&) {}, {B::BuiltinOperator_STABLEHLO_AND})},
        {"update_window_dims outside the updates", rowsWith([](cScatter& g) { g.windowDims = {2}; })},
        {"inserted_window_dims outside the operand", rowsWith([](cScatter& g) { g.inserted = {2}; })},
        {"window and inserted dimensions not one per operand dimension",
         rowsWith([](cScatter& g) { g.inserted = {}; })},
        {"scatter_dims_to_operand_dims outside the operand", rowsWith([](cScatter& g) { g.toOperand = {3}; })},
        {"scatter_dims_to_operand_dims longer than the index vector", rowsWith([](cScatter& g) {
             g.toOperand = {0, 1};
         })},
        {"index_vector_dim past the indices' rank", rowsWith([](cScatter& g) { g.indexVectorDim = 3; })},
        {"updates whose batch is not the indices'",
         scatterModel({3, 3}, {3, 1}, {0, 1, 2}, {2, 3}, tens, {{1}, {0}, {0}, 1}, {ADD})},
        {"an update window wider than the operand",
         scatterModel({3, 2}, {2, 1}, {0, 1}, {2, 3}, tens, {{1}, {0}, {0}, 1}, {ADD})},
    };
    for (const auto& [label, model] : prepared) {
        SCOPED_TRACE(label);
        cRun run(model);
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        EXPECT_EQ(run.reporter.fAll.front().rfind("STABLEHLO_SCATTER: ", 0), 0u) << run.reporter.fAll.front();
    }
    // scatterModel always stores the index of the body it added, so a wrong one has to be patched
    // in: the bytes are unpacked into an object, the field is overwritten, and the model is packed
    // again. The scatter is the main graph's sole operator, hence operators[0].
    const auto withBody = [&](int index) {
        tfs::ModelT m;
        const tBytes bytes = rowsWith([](cScatter&) {});
        tfs::GetModel(bytes.data())->UnPackTo(&m);
        m.subgraphs[0]->operators[0]->builtin_options_2.AsStablehloScatterOptions()->update_computation_subgraph_index =
            index;
        return cModelBuilder::pack(m);
    };
    // The model holds the main graph at 0 and the body after it, so 2 and -1 name no subgraph,
    // while 0 names the graph that contains the scatter itself.
    for (const int index : {2, -1, 0}) {
        SCOPED_TRACE(index);
        cRun run(withBody(index));
        // A bad subgraph index is refused earlier than the other faults, while the interpreter is
        // built, and the message carries the builder's prefix instead of the operator's.
        EXPECT_EQ(run.build, kTfLiteError);
        EXPECT_EQ(run.reporter.fLast.rfind("InterpreterBuilder: ", 0), 0u) << run.reporter.fLast;
    }
}

// Every element-wise operator leaves its seed, and the StableHLO codes the kernels do not build are refused by name.
TEST(TfliteStableHlo, SeedsAndRefusalsByName)
{
    using B = tfs::BuiltinOperator;
    const std::pair<B, tfs::TensorType> elementwise[] = {
        {B::BuiltinOperator_STABLEHLO_ADD, F},     {B::BuiltinOperator_STABLEHLO_MULTIPLY, I32},
        {B::BuiltinOperator_STABLEHLO_MAXIMUM, F}, {B::BuiltinOperator_STABLEHLO_MINIMUM, tfs::TensorType_INT8},
        {B::BuiltinOperator_STABLEHLO_AND, I32},   {B::BuiltinOperator_STABLEHLO_SHIFT_LEFT, I32},
    };
    for (const auto& [code, type] : elementwise) {
        std::string name = tfs::EnumNameBuiltinOperator(code);
        // The seed name is the operator's name in lower case, so STABLEHLO_ADD becomes
        // op_stablehlo_add, in line with the gather, scatter and pad seeds above. The models are
        // written without being run.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        writeSeed("op_" + name, binaryModel(code, type, {2, 3}, {2, 3}, type));
    }
    for (const B code : {B::BuiltinOperator_STABLEHLO_CBRT, B::BuiltinOperator_STABLEHLO_SORT,
                         B::BuiltinOperator_STABLEHLO_LOGISTIC}) {
        cModelBuilder m;
        // No tensors are needed, since the lookup of a kernel fails before any operand could
        // matter.
        m.op(code, {}, {});
        m.io({}, {});
        cRun run(m.finish());
        EXPECT_EQ(run.build, kTfLiteError);
        // The whole text is compared, version included, so rewording the message in the
        // interpreter means changing this line too.
        EXPECT_EQ(run.reporter.fLast,
                  std::string("no kernel for operator ") + tfs::EnumNameBuiltinOperator(code) + " version 1");
    }
}
} // namespace StableHloDataCases
