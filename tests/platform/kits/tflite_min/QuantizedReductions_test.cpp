// The int8 reductions, the matrix product (hybrid too) and the data movement that does not rescale, against the
// reference integer arithmetic written again here in 64 bits (QuantizedReference.h), and the quantisation records
// these kernels cannot use.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

// Named: the test files are compiled in batches, where anonymous namespaces of two files meet.
namespace QuantizedReductionCases {
using namespace QuantizedModels;

// ---- Reductions and the matrix product.

// x times the multiplier as the reference's 64-bit form scales it (REDUCE_PROD): the multiplier cut to 16 bits,
// then one shift rounding ties upward.
int64_t refWideScale(int64_t x, cRefMultiplier m)
{
    // The cut to 16 bits rounds to nearest, and the upper limit keeps a multiplier just below 1
    // from rounding up to 0x8000.
    const int64_t reduced = m.m < 0x7FFF0000 ? (m.m + (1 << 15)) >> 16 : 0x7FFF;
    // The reduced multiplier has 15 fractional bits, so a left shift in m shortens the right
    // shift. The formula needs a result of at least 1, because half of the divisor is formed with
    // shift - 1.
    const int shift = 15 - m.shift;
    // Adding half and then flooring sends ties upward: with a multiplier of 0.5, 5 gives 3 and -5
    // gives -2. The result is narrowed to 32 bits, as the value that the next step of the product
    // starts from.
    return static_cast<int32_t>((x * reduced + (int64_t{1} << (shift - 1))) >> shift);
}

TEST(TfliteQuantizedMore, ReducersMatchTheReferenceArithmetic)
{
    struct cCase
    {
        const char* label;
        s::BuiltinOperator code;
        cQ out;
        // Axes may be negative and then count from the end, so -1 is axis 2 for this shape.
        std::vector<int32_t> axes;
        bool keep;
        std::vector<int> outShape;
    };
    // MAX and MIN copy codes, so their rows give the output this same quantisation; SUM and
    // REDUCE_PROD may rescale to another one.
    const cQ in{0.05f, 3};
    const std::vector<int> shape = {2, 3, 4};
    const cCase cases[] = {
        {"int8 sum, last axis, rescaled", s::BuiltinOperator_SUM, {0.4f, -10}, {2}, false, {2, 3}},
        {"int8 sum, outer axes kept, saturating", s::BuiltinOperator_SUM, {0.05f, 3}, {0, 1}, true, {1, 1, 4}},
        {"int8 sum, the input's quantisation", s::BuiltinOperator_SUM, in, {-1}, false, {2, 3}},
        {"int8 reduce max, middle axis", s::BuiltinOperator_REDUCE_MAX, in, {1}, false, {2, 4}},
        {"int8 reduce max, all axes kept", s::BuiltinOperator_REDUCE_MAX, in, {0, 1, 2}, true, {1, 1, 1}},
        {"int8 reduce min, middle axis", s::BuiltinOperator_REDUCE_MIN, in, {1}, false, {2, 4}},
        {"int8 reduce min, all axes kept", s::BuiltinOperator_REDUCE_MIN, in, {0, 1, 2}, true, {1, 1, 1}},
        // Each step of the product rescales by input scale / output scale^(1/count).
        {"int8 reduce prod, last axis", s::BuiltinOperator_REDUCE_PROD, {8.0f, -5}, {2}, false, {2, 3}},
        {"int8 reduce prod, middle axis", s::BuiltinOperator_REDUCE_PROD, {0.5f, 2}, {1}, false, {2, 4}},
        {"int8 reduce prod, two axes kept, saturating",
         s::BuiltinOperator_REDUCE_PROD,
         {2.0f, 0},
         {0, 2},
         true,
         {1, 3, 1}},
        {"int8 reduce prod, one element each", s::BuiltinOperator_REDUCE_PROD, {0.1f, 7}, {0}, false, {3, 4}},
        {"int8 reduce prod, the input's quantisation", s::BuiltinOperator_REDUCE_PROD, in, {1}, false, {2, 4}},
    };
    const auto codes = noise8(24, 5);
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        const int x = qTensor(b, "x", shape, in);
        const int axes = b.ints("axes", {static_cast<int>(c.axes.size())}, c.axes);
        const int y = qTensor(b, "y", c.outShape, c.out);
        b.op(c.code, {x, axes}, {y}, reducerOptions(c.keep));
        // Only x is a model input. The axes are stored in the model as a constant.
        b.io({x}, {y});
        std::vector<bool> reduced(3, false);
        for (const int32_t axis : c.axes)
            reduced[static_cast<size_t>(axis < 0 ? axis + 3 : axis)] = true;
        // The key is the output coordinate with each reduced axis set to 0. A std::map iterates
        // its keys in lexicographic order, which is the output's row-major order whether the
        // reduced axes are kept or dropped, so want lines up with got without any index
        // arithmetic.
        std::map<std::vector<int>, std::vector<int64_t>> groups;
        // With axes 0 and 1 reduced, element (1, 2, 3) is code 23 of the input and joins the group
        // {0, 0, 3}, one of four groups with six values each.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 4; ++k)
                    groups[{reduced[0] ? 0 : i, reduced[1] ? 0 : j, reduced[2] ? 0 : k}].push_back(
                        codes[static_cast<size_t>((i * 3 + j) * 4 + k)]);
        std::vector<int64_t> want;
        for (const auto& [key, values] : groups) {
            // The scale is positive and shared by input and output, so the largest or smallest
            // code is also that of the real values and no zero point is needed.
            if (c.code == s::BuiltinOperator_REDUCE_MAX || c.code == s::BuiltinOperator_REDUCE_MIN) {
                want.push_back(c.code == s::BuiltinOperator_REDUCE_MAX
                                   ? *std::max_element(values.begin(), values.end())
                                   : *std::min_element(values.begin(), values.end()));
                continue;
            }
            if (c.code == s::BuiltinOperator_REDUCE_PROD) {
                // Grouped in input order, the order the reference folds in; the first code enters unscaled.
                const cRefMultiplier step =
                    refMultiplier(double(in.scale) / std::pow(double(c.out.scale), 1.0 / double(values.size())));
                // The steps round in between, so the order of the factors matters and the groups
                // must keep the input's order.
                int64_t product = values[0] - in.zero;
                for (size_t v = 1; v < values.size(); ++v)
                    product = refWideScale(product * (values[v] - in.zero), step);
                // This last scaling makes the number of scalings equal to the number of values n.
                // Each one applies in / out^(1/n), so together they give in^n / out, as a product
                // of n real values needs. Four values at input scale 0.05 and output scale 8 use a
                // step of about 0.0297, applied three times in the loop and once here.
                want.push_back(clamp8(refWideScale(product, step) + c.out.zero));
                continue;
            }
            // The sum is exact and is rounded once, at the end. From scale 0.05 to 0.4 the ratio
            // is 0.125, so a centred sum of 24 adds 3 steps and gives code -7 with zero point -10.
            int64_t sum = 0;
            for (const int64_t v : values)
                sum += v - in.zero;
            want.push_back(clamp8(refScale(sum, refMultiplier(double(in.scale) / c.out.scale)) + c.out.zero));
        }
        const auto got = runRecorded(b.finish(), {codes}, c.label);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "element " << i;
    }
}

TEST(TfliteQuantizedMore, BatchMatMulMatchesTheReferenceArithmetic)
{
    struct cCase
    {
        const char* label;
        // Shapes as they are stored, before the adjoints. With adjX a stored [6, 3] acts as [3,
        // 6], and batch dimensions of 1 or missing ones repeat.
        std::vector<int> x, y, out;
        bool adjX, adjY;
        cQ qx, qy, qo;
    };
    const cCase cases[] = {
        {"int8 batch matmul", {2, 3, 5}, {2, 5, 4}, {2, 3, 4}, false, false, {0.05f, 3}, {0.02f, -5}, {0.08f, 1}},
        {"int8 batch matmul, adjoints, broadcast batch",
         {2, 1, 6, 3},
         {3, 2, 6},
         {2, 3, 3, 2},
         true,
         true,
         {0.1f, -128},
         {0.03f, 0},
         {0.5f, -20}},
        {"int8 batch matmul, long inner dimension",
         {1, 2, 37},
         {1, 37, 3},
         {1, 2, 3},
         false,
         false,
         {0.02f, 0},
         {0.02f, 7},
         {0.2f, 0}},
        // Enough work for the engines to take the node. Zero points at the codes' ends centre them to +-255, and
        // 258 such products are the most whose sums a float32 product holds exactly.
        {"int8 batch matmul, engine-sized, extreme zero points",
         {2, 19, 258},
         {258, 23},
         {2, 19, 23},
         false,
         false,
         {0.01f, -128},
         {0.01f, 127},
         {2.0f, 100}},
        {"int8 batch matmul, engine-sized, adjoints, broadcast batch",
         {2, 1, 30, 45},
         {3, 50, 30},
         {2, 3, 45, 50},
         true,
         true,
         {0.05f, 3},
         {0.02f, -5},
         {0.08f, 1}},
    };
    // Every case runs on both kernel paths against the same integer expectation, so the paths have
    // to agree to the code. In the extreme zero point case the largest sum is 255 * 255 * 258 =
    // 16776450, just under 2^24 = 16777216; one more product of that size could exceed it.
    for (const eKernelPath path : kBothKernelPaths)
        for (const cCase& c : cases) {
            SCOPED_TRACE(std::string(kernelPathName(path)) + ": " + c.label);
            // Named so that it lives to the end of the loop body. An unnamed temporary would be
            // destroyed before the model is built and run.
            const cKernelPath held(path);
            cModelBuilder b;
            const int x = qTensor(b, "x", c.x, c.qx), y = qTensor(b, "y", c.y, c.qy), z = qTensor(b, "z", c.out, c.qo);
            s::BatchMatMulOptionsT o;
            o.adj_x = c.adjX;
            o.adj_y = c.adjY;
            b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z}, options(o));
            // Both operands are model inputs here, unlike the hybrid test, where the weights are
            // constants.
            b.io({x, y}, {z});
            const auto count = [](const std::vector<int>& d) {
                return static_cast<size_t>(std::accumulate(d.begin(), d.end(), 1, std::multiplies<>()));
            };
            const auto xs = noise8(count(c.x), 3), ys = noise8(count(c.y), 4);
            std::vector<int64_t> want;
            // The scales are multiplied and divided in float and only the result is widened. Doing
            // it in double could change the low bits of the multiplier and with them a rounded
            // code.
            const double real = static_cast<double>(c.qx.scale * c.qy.scale / c.qo.scale);
            // The sums are of centred codes in output order, so a single rescale, the output zero
            // point and the saturation are all that remain.
            for (const int64_t sum : refMatMulSums(xs, c.x, c.qx.zero, ys, c.y, c.qy.zero, c.out, c.adjX, c.adjY))
                want.push_back(clamp8(refScale(sum, refMultiplier(real)) + c.qo.zero));
            const auto got = runRecorded(b.finish(), {xs, ys}, c.label);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(got[i], want[i]) << "element " << i;
        }
}

// Hybrid: float32 x, int8 y of one scale; each row of x quantised on its own (to [-127, 127] by its largest
// magnitude, or with a zero point when the options ask), the integer product scaled back in float.
TEST(TfliteQuantizedMore, HybridBatchMatMulQuantisesEachRowAsTheReference)
{
    struct cCase
    {
        const char* label;
        bool adjX, asymmetric;
    };
    const cCase cases[] = {
        {"hybrid batch matmul", false, false},
        {"hybrid batch matmul, adjoint x", true, false},
        {"hybrid batch matmul, asymmetric inputs", false, true},
    };
    // Each of the two batches multiplies m rows of k values by a k by n weight matrix, and the
    // output is m by n.
    const int m = 3, k = 6, n = 4;
    const float weightScale = 0.03f;
    // The weights stay within [-127, 127], leaving out -128, so their range is symmetric about the
    // zero point 0.
    const auto weights = noise8(static_cast<size_t>(2 * k * n), 11, -127, 127);
    std::vector<float> xs(static_cast<size_t>(2 * m * k));
    // Tripling each fifth value and raising the second batch by 0.8 gives the rows different
    // ranges and offsets. A kernel that took one scale for the whole tensor would then produce
    // other numbers.
    for (size_t i = 0; i < xs.size(); ++i)
        xs[i] =
            std::sin(0.7f * static_cast<float>(i)) * (i % 5 == 0 ? 3.0f : 1.0f) + (i >= xs.size() / 2 ? 0.8f : 0.0f);
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        cModelBuilder b;
        // The same 36 floats are used either way. With the adjoint the tensor is declared [2, k,
        // m], so a logical row is a stored column.
        const int x = b.tensor("x", kFloat, c.adjX ? std::vector<int>{2, k, m} : std::vector<int>{2, m, k});
        const int y = qWeights(b, "y", {2, k, n}, weights, {weightScale}, 0);
        const int z = b.tensor("z", kFloat, {2, m, n});
        s::BatchMatMulOptionsT o;
        o.adj_x = c.adjX;
        o.asymmetric_quantize_inputs = c.asymmetric;
        b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z}, options(o));
        b.io({x}, {z});
        auto loaded = loadReady(b.finish());
        std::copy(xs.begin(), xs.end(), loaded->interpreter->typed_input_tensor<float>(0));
        ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
        recordCase(*loaded, c.label);
        const float* got = loaded->interpreter->typed_output_tensor<float>(0);
        for (int batch = 0; batch < 2; ++batch)
            for (int i = 0; i < m; ++i) {
                // Gathers one logical row. For batch 1, row 2 and t = 4 the index is 18 + 4 * 3 +
                // 2 = 32 with the adjoint and 18 + 2 * 6 + 4 = 34 without it.
                std::vector<float> row(k);
                for (int t = 0; t < k; ++t)
                    row[size_t(t)] = xs[size_t(batch * m * k + (c.adjX ? t * m + i : i * k + t))];
                // The row's codes, centred on its zero point, and its scale.
                std::vector<int64_t> codes(k);
                float scale = 1.0f;
                if (!c.asymmetric) {
                    float range = 0.0f;
                    for (const float v : row)
                        range = std::max(range, std::fabs(v));
                    // The range must not be 0, since the next step divides by it; no row of this
                    // data consists of zeros alone. With a range of 3.0 the scale is 3 / 127, and
                    // a value of 0.75 becomes 31.75 and then code 32.
                    scale = range / 127.0f;
                    for (int t = 0; t < k; ++t)
                        codes[size_t(t)] =
                            std::clamp<int64_t>(std::llround(row[size_t(t)] * (127.0f / range)), -127, 127);
                } else {
                    // The range is widened to include 0, so that real 0 has a code of its own
                    // inside [-128, 127].
                    const double low = std::min(0.0f, *std::min_element(row.begin(), row.end()));
                    const double high = std::max(0.0f, *std::max_element(row.begin(), row.end()));
                    const double wide = (high - low) / 255.0;
                    // The zero point can be derived from either end of the range, and rounding in
                    // the division can make the two results differ. The end with the smaller sum
                    // of magnitudes is used, as it loses less precision.
                    const double fromMin = -128.0 - low / wide, fromMax = 127.0 - high / wide;
                    const double zeroPoint =
                        128.0 + std::abs(low / wide) < 127.0 + std::abs(high / wide) ? fromMin : fromMax;
                    // For a row from -1.0 to 1.55 the step is 0.01. The lower end gives -128 + 100
                    // and the upper end 127 - 155, both -28. A value of 0.5 then has code 22, or
                    // 50 once centred.
                    const int64_t zero = std::clamp<int64_t>(std::llround(zeroPoint), -128, 127);
                    // The code is clamped with its zero point included and centred afterwards.
                    // Centring first would clamp against the wrong limits. Because the codes are
                    // stored centred, the sum below needs no correction term for the zero point.
                    for (int t = 0; t < k; ++t)
                        codes[size_t(t)] =
                            std::clamp<int64_t>(std::llround(float(zero) + row[size_t(t)] * (1.0f / float(wide))), -128,
                                                127) -
                            zero;
                    scale = static_cast<float>(wide);
                }
                for (int j = 0; j < n; ++j) {
                    int64_t total = 0;
                    for (int t = 0; t < k; ++t)
                        total += codes[size_t(t)] * weights[size_t(batch * k * n + t * n + j)];
                    // The comparison of floats is exact, so the order of operations is part of the
                    // expectation: the two scales are multiplied first and the integer total last.
                    // Another grouping could change the last bit.
                    EXPECT_EQ(got[(batch * m + i) * n + j], scale * weightScale * static_cast<float>(total))
                        << "batch " << batch << " row " << i << " column " << j;
                }
            }
    }
}

// ---- ARG_MAX and the data movement over int8: codes as they are.

TEST(TfliteQuantizedMore, ArgMaxAndPackingMoveInt8Codes)
{
    {
        cModelBuilder b;
        const int x = qTensor(b, "x", {3, 5}, {0.1f, 0});
        const int axis = b.ints("axis", {}, {1});
        const int y = b.tensor("y", s::TensorType_INT32, {3});
        s::ArgMaxOptionsT o;
        o.output_type = s::TensorType_INT32;
        b.op(s::BuiltinOperator_ARG_MAX, {x, axis}, {y}, options(o));
        b.io({x}, {y});
        // The first of equal maxima; -128 as the largest of a row of -128.
        const std::vector<int8_t> codes = {1, 9, -3, 9, 0, -128, -128, -128, -128, -128, -5, -6, 127, 126, 127};
        // The output comes back as bytes, so three int32 indices are 12 of them. They are copied
        // with memcpy, because reading them through an int32_t pointer would break the aliasing
        // and alignment rules.
        const auto raw = runRecorded(b.finish(), {codes}, "int8 arg max");
        ASSERT_EQ(raw.size(), 12u);
        std::vector<int32_t> got(3);
        std::memcpy(got.data(), raw.data(), 12);
        EXPECT_EQ(got, (std::vector<int32_t>{1, 0, 2}));
    }
    {
        const cQ q{0.07f, -4};
        cModelBuilder b;
        const int p = qTensor(b, "p", {2, 3}, q), r = qTensor(b, "r", {2, 3}, q);
        const int packed = qTensor(b, "packed", {2, 2, 3}, q);
        s::PackOptionsT o;
        o.values_count = 2;
        o.axis = 1;
        // Packing on axis 1 puts the inputs next to each other within each outer row: the first
        // row of p, the first row of r, then the second row of each. Joining on axis 0 would give
        // all of p before r.
        b.op(s::BuiltinOperator_PACK, {p, r}, {packed}, options(o));
        b.io({p, r}, {packed});
        const std::vector<int8_t> first = {1, 2, 3, 4, 5, 6}, second = {-1, -2, -3, -4, -5, -6};
        expectCodes(runRecorded(b.finish(), {first, second}, "int8 pack"), {1, 2, 3, -1, -2, -3, 4, 5, 6, -4, -5, -6});
    }
}

// The moves over quantised int8 tensors of one quantisation: codes 1.. come out where the move puts them.
TEST(TfliteQuantizedMore, DataMovementCopiesQuantisedCodes)
{
    const cQ q{0.1f, -3};
    struct cMove
    {
        const char* label;
        std::vector<int> in;
        std::vector<std::vector<int>> outs;
        // Each move adds its own operator because operand order and constants differ: SPLIT takes
        // its axis before x, for instance, and SPLIT_V takes it last. x and ys are tensor indices
        // that the loop below has already created.
        std::function<void(cModelBuilder&, int x, const std::vector<int>& ys)> op;
        std::vector<int8_t> want; // output 0
    };
    const auto code = s::BuiltinOperator_SPLIT;
    const cMove moves[] = {
        {"int8 split",
         {2, 4},
         {{2, 2}, {2, 2}},
         [&](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // The input is the rows 1 to 4 and 5 to 8. Halving axis 1 leaves the first two
             // columns in output 0, so its codes are not contiguous in the input.
             s::SplitOptionsT o;
             o.num_splits = 2;
             b.op(code, {b.ints("axis", {}, {1}), x}, ys, options(o));
         },
         {1, 2, 5, 6}},
        {"int8 split_v",
         {2, 4},
         {{2, 1}, {2, 3}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // Sizes 1 and 3 give unequal parts, so output 0 is the first column alone, codes 1
             // and 5.
             s::SplitVOptionsT o;
             o.num_splits = 2;
             b.op(s::BuiltinOperator_SPLIT_V, {x, b.ints("sizes", {2}, {1, 3}), b.ints("axis", {}, {1})}, ys,
                  options(o));
         },
         {1, 5}},
        {"int8 unpack",
         {2, 3},
         {{3}, {3}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             s::UnpackOptionsT o;
             o.num = 2;
             b.op(s::BuiltinOperator_UNPACK, {x}, ys, options(o));
         },
         {1, 2, 3}},
        {"int8 tile",
         {2},
         {{6}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             b.op(s::BuiltinOperator_TILE, {x, b.ints("multiples", {1}, {3})}, ys);
         },
         {1, 2, 1, 2, 1, 2}},
        {"int8 transpose",
         {2, 3},
         {{3, 2}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // The rows 1 2 3 and 4 5 6 are read by column.
             b.op(s::BuiltinOperator_TRANSPOSE, {x, b.ints("perm", {2}, {1, 0})}, ys);
         },
         {1, 4, 2, 5, 3, 6}},
        {"int8 squeeze",
         {1, 3, 1},
         {{3}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) { b.op(s::BuiltinOperator_SQUEEZE, {x}, ys); },
         {1, 2, 3}},
        {"int8 strided slice, negative stride",
         {5},
         {{3}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // Negative positions have the length 5 added: begin becomes 4 and end becomes -1, one
             // before the first element. The indices are then 4, 2 and 0. An end of -5 would
             // become 0 and, being exclusive, drop the last of them.
             b.op(s::BuiltinOperator_STRIDED_SLICE,
                  {x, b.ints("begin", {1}, {-1}), b.ints("end", {1}, {-6}), b.ints("strides", {1}, {-2})}, ys);
         },
         {5, 3, 1}},
        {"int8 gather",
         {3, 2},
         {{2, 2}},
         [](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // The indices pick rows 2 and 0 in that order, so the move also reorders and leaves
             // out the middle row.
             b.op(s::BuiltinOperator_GATHER, {x, b.ints("indices", {2}, {2, 0})}, ys);
         },
         {5, 6, 1, 2}},
        {"int8 maximum, broadcast",
         {2, 2},
         {{2, 2}},
         [&](cModelBuilder& b, int x, const std::vector<int>& ys) {
             b.op(s::BuiltinOperator_MAXIMUM, {x, b.values("y", kInt8, {1}, std::vector<int8_t>{2})}, ys);
             // Quantises the constant that was just added, found as the last tensor of the graph.
             // A tensor added after it would be picked up instead.
             b.quantise(static_cast<int>(b.graph().tensors.size()) - 1, {q.scale}, {q.zero});
         },
         {2, 2, 3, 4}},
        {"int8 select_v2, broadcast condition",
         {2, 2},
         {{2, 2}},
         [&](cModelBuilder& b, int x, const std::vector<int>& ys) {
             // The condition has one byte per element and is held as uint8_t, since
             // std::vector<bool> has no plain byte array. It repeats over both rows, so the first
             // column comes from x and the second from the constant.
             const int condition = b.values("condition", s::TensorType_BOOL, {2}, std::vector<uint8_t>{1, 0});
             const int other = b.values("other", kInt8, {2, 2}, std::vector<int8_t>{-9, -9, -9, -9});
             b.quantise(other, {q.scale}, {q.zero});
             b.op(s::BuiltinOperator_SELECT_V2, {condition, x, other}, ys);
         },
         {1, -9, 3, -9}},
    };
    for (const cMove& m : moves) {
        SCOPED_TRACE(m.label);
        cModelBuilder b;
        const int x = qTensor(b, "x", m.in, q);
        std::vector<int> ys;
        // The outputs exist before m.op runs, so that the callback can wire them in by index.
        for (size_t i = 0; i < m.outs.size(); ++i)
            ys.push_back(qTensor(b, "y" + std::to_string(i), m.outs[i], q));
        m.op(b, x, ys);
        b.io({x}, ys);
        std::vector<int8_t> codes(
            static_cast<size_t>(std::accumulate(m.in.begin(), m.in.end(), 1, std::multiplies<>())));
        // Counting starts at 1, so an output left at zero cannot pass for a moved code. The
        // largest input has 8 elements, far from the end of int8.
        std::iota(codes.begin(), codes.end(), int8_t{1});
        expectCodes(runRecorded(b.finish(), {codes}, m.label), m.want);
    }
}

// ---- REDUCE_PROD's step is a root of the count's order: an empty output has nothing to scale and runs (the step
// from a count of 0 never formed); a non-empty output over an empty reduced dimension has no step and is refused.

TEST(TfliteQuantizedMore, ReduceProdOfEmptyTensors)
{
    // Reduces axis 1 and drops it. The in and out shapes are given separately, so the declared
    // output has to match what is left: {2, 0} leaves {2}.
    const auto model = [](s::TensorType type, std::vector<int> in, std::vector<int> out) {
        cModelBuilder b;
        const int x = qTensor(b, "x", std::move(in), {0.5f, 0}, type);
        const int y = qTensor(b, "y", std::move(out), {0.25f, 0}, type);
        b.op(s::BuiltinOperator_REDUCE_PROD, {x, b.ints("axes", {1}, {1})}, {y}, reducerOptions(false));
        b.io({x}, {y});
        return b.finish();
    };
    for (const auto type : {kInt8, s::TensorType_INT16}) {
        SCOPED_TRACE(s::EnumNameTensorType(type));
        // Both shapes leave an output of no elements, but {0, 0} also has a reduced count of 0,
        // where the root 1 / count would divide by zero. {0, 3} has a count of 3 and differs only
        // in that.
        for (const auto& in : {std::vector<int>{0, 0}, std::vector<int>{0, 3}}) {
            auto loaded = loadReady(model(type, in, {0}));
            ASSERT_NE(loaded->interpreter, nullptr);
            EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
            EXPECT_EQ(loaded->interpreter->output_tensor(0)->bytes, 0u);
        }
        cCollectingReporter reporter;
        // Two output elements would each need a product of no values. The model still loads, and
        // it is AllocateTensors that refuses it, so load is used here instead of loadReady.
        auto loaded = load(model(type, {2, 0}, {2}), &reporter);
        ASSERT_NE(loaded->interpreter, nullptr);
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        // Looks for the whole message among all those reported, so other reports before or after
        // it do not matter, but a changed wording fails the test.
        EXPECT_NE(std::find(reporter.fAll.begin(), reporter.fAll.end(), "REDUCE_PROD: reduces an empty dimension"),
                  reporter.fAll.end());
    }
}

// ---- Quantisation records the kernels cannot use fail allocation.

TEST(TfliteQuantizedMore, RecordsTheQuantisedKernelsCannotUseFailAllocation)
{
    // Returns a function that builds the model later, when its row is run. The inner lambda copies
    // its captures because the parameters are gone by then.
    const auto unary = [](s::BuiltinOperator code, cQ in, cQ out, float alpha = 0.2f) {
        return [=] {
            cModelBuilder b;
            const int x = qTensor(b, "x", {4}, in), y = qTensor(b, "y", {4}, out);
            if (code == s::BuiltinOperator_LEAKY_RELU) {
                s::LeakyReluOptionsT o;
                o.alpha = alpha;
                b.op(code, {x}, {y}, options(o));
            } else {
                b.op(code, {x}, {y});
            }
            b.io({x}, {y});
            return b.finish();
        };
    };
    const auto binary = [](s::BuiltinOperator code, cQ a, cQ c, std::optional<cQ> out) {
        return [=] {
            cModelBuilder b;
            const int x = qTensor(b, "a", {4}, a), y = qTensor(b, "b", {4}, c);
            // No output quantisation means a comparison, whose result is a BOOL tensor; the
            // arithmetic operators pass one and get an int8 output.
            const int z = out ? qTensor(b, "z", {4}, *out) : b.tensor("z", s::TensorType_BOOL, {4});
            b.op(code, {x, y}, {z});
            b.io({x, y}, {z});
            return b.finish();
        };
    };
    const cQ in{0.05f, 3};
    // Ordered comparisons with NaN are false, so a limit check of the form "too large" does not
    // catch it by itself.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* label;
        std::function<tBytes()> make;
    } rows[] = {
        {"relu: output scale gives a multiplier beyond 2^30", unary(s::BuiltinOperator_RELU, in, {1e-30f, 0})},
        {"elu: output not quantised",
         [] {
             // The output has the int8 type but no scale or zero point, so the type alone must not
             // be enough for the kernel to go ahead.
             cModelBuilder b;
             const int x = qTensor(b, "x", {4}, {0.05f, 3}), y = b.tensor("y", kInt8, {4});
             b.op(s::BuiltinOperator_ELU, {x}, {y});
             b.io({x}, {y});
             return b.finish();
         }},
        {"leaky relu: alpha not a number", unary(s::BuiltinOperator_LEAKY_RELU, in, in, nan)},
        {"leaky relu: alpha beyond any multiplier", unary(s::BuiltinOperator_LEAKY_RELU, in, in, 1e30f)},
        {"hard swish: output finer than the input's 1/128", unary(s::BuiltinOperator_HARD_SWISH, in, {1e-4f, 0})},
        {"log softmax: output scale not 16/256", unary(s::BuiltinOperator_LOG_SOFTMAX, in, {0.1f, 127})},
        {"log softmax: output zero point not 127", unary(s::BuiltinOperator_LOG_SOFTMAX, in, {16.0f / 256, 0})},
        {"log softmax: input scale too small", unary(s::BuiltinOperator_LOG_SOFTMAX, {1e-9f, 0}, {16.0f / 256, 127})},
        {"l2 normalization: output zero point not 0", unary(s::BuiltinOperator_L2_NORMALIZATION, in, {1.0f / 128, 1})},
        {"l2 normalization: output scale not 1/128", unary(s::BuiltinOperator_L2_NORMALIZATION, in, {1.0f / 127, 0})},
        {"rsqrt: multiplier beyond 2^30", unary(s::BuiltinOperator_RSQRT, {1e-20f, 0}, {1e-20f, 0})},
        {"reduce prod: a step past the wide scaling's 7 bits of shift",
         [] {
             // One element: 0.5 / 1e-6 needs a shift of 19 bits.
             cModelBuilder b;
             // A group of one value makes the root 1, so the step is the plain ratio of 500000.
             // That lies between 2^18 and 2^19, hence the 19 bits; in refWideScale the right shift
             // would become 15 - 19 = -4.
             const int x = qTensor(b, "x", {1}, {0.5f, 0}), y = qTensor(b, "y", {}, {1e-6f, 0});
             b.op(s::BuiltinOperator_REDUCE_PROD, {x, b.ints("axes", {1}, {0})}, {y}, reducerOptions(false));
             b.io({x}, {y});
             return b.finish();
         }},
        {"less: an input scale of 1 or more", binary(s::BuiltinOperator_LESS, in, {1.5f, 0}, std::nullopt)},
        {"equal: second input not quantised",
         [] {
             cModelBuilder b;
             // Only the second input lacks its quantisation, so checking the first one is not
             // enough.
             const int x = qTensor(b, "a", {4}, {0.05f, 3}), y = b.tensor("b", kInt8, {4});
             const int z = b.tensor("z", s::TensorType_BOOL, {4});
             b.op(s::BuiltinOperator_EQUAL, {x, y}, {z});
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"squared difference: output scale too small",
         binary(s::BuiltinOperator_SQUARED_DIFFERENCE, in, in, cQ{1e-30f, 0})},
        {"batch matmul: int8 against float32",
         [] {
             cModelBuilder b;
             // The mirror image of the hybrid form, which takes a float32 x and int8 weights.
             const int x = qTensor(b, "x", {2, 3}, {0.05f, 3}), y = b.tensor("y", kFloat, {3, 2});
             const int z = qTensor(b, "z", {2, 2}, {0.1f, 0});
             b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z});
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"hybrid batch matmul: weights with a zero point",
         [] {
             cModelBuilder b;
             // Everything else here fits the hybrid form; the zero point of 4 is what makes the
             // weights unusable, because that form scales the integer product with no offset for
             // them.
             const int x = b.tensor("x", kFloat, {2, 3}), y = qTensor(b, "y", {3, 2}, {0.05f, 4});
             const int z = b.tensor("z", kFloat, {2, 2});
             b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z});
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"batch matmul: multiplier beyond 2^30",
         [] {
             cModelBuilder b;
             const int x = qTensor(b, "x", {2, 3}, {0.05f, 3}), y = qTensor(b, "y", {3, 2}, {0.05f, 0});
             // The ratio 0.05 * 0.05 / 1e-30 is about 2.5e27, while 2^30 is about 1.07e9.
             const int z = qTensor(b, "z", {2, 2}, {1e-30f, 0});
             b.op(s::BuiltinOperator_BATCH_MATMUL, {x, y}, {z});
             b.io({x, y}, {z});
             return b.finish();
         }},
        {"sum: output scale gives a multiplier beyond 2^30",
         [] {
             cModelBuilder b;
             const int x = qTensor(b, "x", {2, 3}, {0.05f, 3}), axes = b.ints("axes", {1}, {1});
             const int y = qTensor(b, "y", {2}, {1e-30f, 0});
             b.op(s::BuiltinOperator_SUM, {x, axes}, {y}, reducerOptions(false));
             b.io({x}, {y});
             return b.finish();
         }},
        {"reduce max: output of another scale",
         [] {
             cModelBuilder b;
             const int x = qTensor(b, "x", {2, 3}, {0.05f, 3}), axes = b.ints("axes", {1}, {1});
             // The zero points agree and only the scale differs. The maximum is copied as a code,
             // so at scale 0.3 the same code would stand for a value six times as large.
             const int y = qTensor(b, "y", {2}, {0.3f, 3});
             b.op(s::BuiltinOperator_REDUCE_MAX, {x, axes}, {y}, reducerOptions(false));
             b.io({x}, {y});
             return b.finish();
         }},
        {"pack: an input of another zero point",
         [] {
             cModelBuilder b;
             // Here the scales agree and the zero points do not: code 1 is 0.1 in p but 0.0 in r,
             // so the codes cannot share one output without rescaling.
             const int p = qTensor(b, "p", {2}, {0.1f, 0}), r = qTensor(b, "r", {2}, {0.1f, 1});
             const int o = qTensor(b, "o", {2, 2}, {0.1f, 0});
             s::PackOptionsT options;
             options.values_count = 2;
             // The local variable named options hides the function of that name, which is why the
             // call is qualified.
             b.op(s::BuiltinOperator_PACK, {p, r}, {o}, TinyTflite::options(options));
             b.io({p, r}, {o});
             return b.finish();
         }},
        {"unpack: an output of another scale",
         [] {
             cModelBuilder b;
             const int x = qTensor(b, "x", {2, 2}, {0.1f, 0});
             // The first output matches the input and the second does not, so each output has to
             // be checked.
             const int p = qTensor(b, "p", {2}, {0.1f, 0}), r = qTensor(b, "r", {2}, {0.2f, 0});
             s::UnpackOptionsT options;
             options.num = 2;
             b.op(s::BuiltinOperator_UNPACK, {x}, {p, r}, TinyTflite::options(options));
             b.io({x}, {p, r});
             return b.finish();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        cCollectingReporter reporter;
        auto loaded = load(row.make(), &reporter);
        // A model may be refused while loading or later in AllocateTensors, and both count. When
        // loading succeeds the interpreter must exist and allocation must fail.
        if (loaded->status == kTfLiteOk) {
            ASSERT_NE(loaded->interpreter, nullptr);
            EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
        }
        // Either way the refusal has to be reported; an error status with no message fails the
        // row.
        EXPECT_GT(reporter.fCount, 0);
    }
}
} // namespace QuantizedReductionCases
