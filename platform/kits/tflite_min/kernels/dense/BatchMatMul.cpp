// BATCH_MATMUL on Eigen's matrix products, with broadcast batch dimensions; over int8 on the reference integer
// arithmetic (centred products summed in int32, one multiplier to the output), over int16 with int8 or int16 y
// (zero points 0) summed in int64 and scaled by the wide multiply; hybrid (float32 x, int8 y of one scale and zero
// point 0): each row of x quantised on its own, symmetrically or with a zero point as the options ask.

#include "platform/kits/tflite_min/Quantized16.h"
#include "platform/kits/tflite_min/QuantizedKernels.h"
#include "platform/kits/tflite_min/kernels/native/NativeEngines.h"

#include <algorithm>
#include <type_traits>

#include <Eigen/Core>

namespace tflite {
using namespace schema;

// ---- BATCH_MATMUL: products of the last two dimensions, [.., M, K] x [.., K, N] (either side transposed by its
// adjoint flag), over batch dimensions that broadcast.

namespace {
struct cMatMulPlan
{
    int64_t m = 0, k = 0, n = 0;
    std::vector<int> batch;                  // the output's batch dimensions
    std::vector<int64_t> xStrides, yStrides; // per output batch dimension, in matrices; 0 where broadcast
};

bool batchMatMulPlan(cKernelContext& context, const cNode& node, cMatMulPlan& plan)
{
    const char* name = "BATCH_MATMUL";
    const TfLiteTensor* x = node.input(context, 0);
    const TfLiteTensor* y = node.input(context, 1);
    const TfLiteTensor* out = node.output(context, 0);
    const bool floats = isFloat(x) && isFloat(y) && isFloat(out);
    const bool hybrid = isFloat(x) && symmetricWeights(y, 0, 1) && isFloat(out);
    const bool int16 = quantisedInt16(x) && (symmetricWeights(y, 0, 1) || quantisedInt16(y)) && quantisedInt16(out);
    if (!floats && !hybrid && !int16 && !(quantisedInt8(x) && quantisedInt8(y) && quantisedInt8(out)))
        return refuse(context, name,
                      "float32 tensors, int8 ones with one scale and zero point each, int16 ones with zero points 0 "
                      "(y int16 or int8 symmetric), or float32 ones with int8 symmetric weights expected");
    const auto dx = dimsOf(*x);
    const auto dy = dimsOf(*y);
    if (dx.size() < 2 || dy.size() < 2)
        return refuse(context, name, "inputs of rank 2 or more expected");
    const auto* options = node.op->builtin_options_as_BatchMatMulOptions();
    const bool adjX = options != nullptr && options->adj_x();
    const bool adjY = options != nullptr && options->adj_y();
    const size_t rx = dx.size(), ry = dy.size();
    plan = cMatMulPlan{};
    plan.m = adjX ? dx[rx - 1] : dx[rx - 2];
    plan.k = adjX ? dx[rx - 2] : dx[rx - 1];
    const int64_t ky = adjY ? dy[ry - 1] : dy[ry - 2];
    plan.n = adjY ? dy[ry - 2] : dy[ry - 1];
    if (plan.k != ky)
        return refuse(context, name, "the inner dimensions differ");
    const size_t batchRank = std::max(rx, ry) - 2;
    const auto batchDim = [batchRank](std::span<const int> d, size_t i) {
        const size_t lead = batchRank - (d.size() - 2);
        return i < lead ? 1 : d[i - lead];
    };
    plan.batch.resize(batchRank);
    plan.xStrides.resize(batchRank);
    plan.yStrides.resize(batchRank);
    int64_t sx = 1, sy = 1;
    for (size_t i = batchRank; i-- > 0;) {
        const int a = batchDim(dx, i), b = batchDim(dy, i);
        if (a != b && a != 1 && b != 1)
            return refuse(context, name, "batch dimensions do not broadcast");
        plan.batch[i] = a == 1 ? b : a;
        plan.xStrides[i] = a == 1 ? 0 : sx;
        plan.yStrides[i] = b == 1 ? 0 : sy;
        sx *= a;
        sy *= b;
    }
    return true;
}

} // namespace

bool prepareBatchMatMul(cKernelContext& context, cNode& node)
{
    cMatMulPlan plan;
    if (!batchMatMulPlan(context, node, plan))
        return false;
    std::vector<int> dims = plan.batch;
    dims.insert(dims.end(), {static_cast<int>(plan.m), static_cast<int>(plan.n)});
    // Held at the budget: only whether the product passes it matters, and many batch dimensions would overflow.
    int64_t matrices = 1;
    for (const int d : plan.batch)
        matrices = std::min<int64_t>(matrices * d, static_cast<int64_t>(kWorkBudget) + 1);
    if (!withinWorkBudget(context, "BATCH_MATMUL", {matrices, plan.m, plan.k, plan.n}))
        return false;
    if (!setChecked(context, node.outputs[0], std::move(dims), "BATCH_MATMUL"))
        return false;
    const TfLiteTensor* x = node.input(context, 0);
    const TfLiteTensor* y = node.input(context, 1);
    // The engine reads y where it is at each run: it need not be constant.
    if (isFloat(x) && isFloat(y) && native::nativeCandidate(context, node, 1)) {
        const auto* options = node.op->builtin_options_as_BatchMatMulOptions();
        native::adopt(node, native::floatBatchMatMul(dimsOf(*x), dimsOf(*y), options != nullptr && options->adj_x(),
                                                     options != nullptr && options->adj_y()));
    }
    return true;
}

namespace {
// Calls product(b, bx, by) for every output matrix b with the matrices of x and y it multiplies.
template <class Product> void forEachMatrix(const cMatMulPlan& plan, Product product)
{
    const int64_t batches = elementCount(plan.batch);
    const auto rank = plan.batch.size();
    std::vector<int> index(rank, 0);
    int64_t bx = 0, by = 0;
    for (int64_t b = 0; b < batches; ++b) {
        product(b, bx, by);
        for (size_t d = rank; d-- > 0;) {
            bx += plan.xStrides[d];
            by += plan.yStrides[d];
            if (++index[d] < plan.batch[d])
                break;
            bx -= plan.xStrides[d] * index[d];
            by -= plan.yStrides[d] * index[d];
            index[d] = 0;
        }
    }
}

bool adjoint(const cNode& node, bool ofY)
{
    const auto* options = node.op->builtin_options_as_BatchMatMulOptions();
    return options != nullptr && (ofY ? options->adj_y() : options->adj_x());
}
} // namespace

void evalBatchMatMul(cKernelContext& context, const cNode& node)
{
    using tRowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    cMatMulPlan plan;
    batchMatMulPlan(context, node, plan);
    const bool adjX = adjoint(node, false);
    const bool adjY = adjoint(node, true);
    const float* x = node.input(context, 0)->data.f;
    const float* y = node.input(context, 1)->data.f;
    float* z = node.output(context, 0)->data.f;
    forEachMatrix(plan, [&](int64_t b, int64_t bx, int64_t by) {
        Eigen::Map<const tRowMajor> xm(x + bx * plan.m * plan.k, adjX ? plan.k : plan.m, adjX ? plan.m : plan.k);
        Eigen::Map<const tRowMajor> ym(y + by * plan.k * plan.n, adjY ? plan.n : plan.k, adjY ? plan.k : plan.n);
        Eigen::Map<tRowMajor> zm(z + b * plan.m * plan.n, plan.m, plan.n);
        if (adjX && adjY)
            zm.noalias() = xm.transpose() * ym.transpose();
        else if (adjX)
            zm.noalias() = xm.transpose() * ym;
        else if (adjY)
            zm.noalias() = xm * ym.transpose();
        else
            zm.noalias() = xm * ym;
    });
}

// ---- The quantised form.

namespace {
bool batchMatMulMultiplier(const TfLiteTensor& x, const TfLiteTensor& y, const TfLiteTensor& out, q::cMultiplier& m)
{
    // The reference forms the ratio in float.
    return usableMultiplier(static_cast<double>(x.params.scale * y.params.scale / out.params.scale), m);
}

// The int16 forms' multiplier, formed in double as the reference forms it for int16.
bool batchMatMulMultiplier16(const TfLiteTensor& x, const TfLiteTensor& y, const TfLiteTensor& out, q::cMultiplier& m)
{
    std::vector<q::cMultiplier> one;
    if (!channelMultipliers(x, y, out, 1, one))
        return false;
    m = one[0];
    // The wide scaling shifts left by at most 7 bits.
    return m.shift <= 7;
}

// The reference path's working rows: every row of x and column of y as a padded int16 row; hybrid also a row of x
// in float and the rows' scales.
bool reserveMatMulRows(cKernelContext& context, const cNode& node)
{
    cMatMulPlan plan;
    batchMatMulPlan(context, node, plan);
    const auto stride = static_cast<int64_t>(paddedLength(static_cast<size_t>(plan.k)));
    return reserveMemory(context, "BATCH_MATMUL", {plan.m + plan.n, stride, sizeof(int16_t)}) &&
           (!isFloat(node.input(context, 0)) ||
            reserveMemory(context, "BATCH_MATMUL", {plan.k + plan.m, sizeof(float)}));
}

bool prepareBatchMatMulQuantized(cKernelContext& context, cNode& node)
{
    if (!int8At0Or1Or16At0(context, node))
        return plain(context, node, prepareBatchMatMul);
    if (!prepareBatchMatMul(context, node))
        return false;
    if (isFloat(node.input(context, 0)))
        return reserveMatMulRows(context, node); // hybrid: the weights' one scale was checked with the types
    const TfLiteTensor* x = node.input(context, 0);
    const TfLiteTensor* y = node.input(context, 1);
    const TfLiteTensor* out = node.output(context, 0);
    if (x->type == kTfLiteInt16) {
        q::cMultiplier m;
        if (!batchMatMulMultiplier16(*x, *y, *out, m))
            return refuse(context, "BATCH_MATMUL", "input and output scales give no usable multiplier");
        return reserveMatMulRows(context, node);
    }
    native::cInt8MatMulQuantisation q{x->params.zero_point, y->params.zero_point, out->params.zero_point};
    if (!batchMatMulMultiplier(*x, *y, *out, q.multiplier))
        return refuse(context, "BATCH_MATMUL", "input and output scales give no usable multiplier");
    // The engine reads y where it is at each run: it need not be constant.
    if (native::nativeCandidate(context, node, 1))
        native::adopt(node,
                      native::int8BatchMatMul(dimsOf(*x), dimsOf(*y), adjoint(node, false), adjoint(node, true), q));
    return node.native != nullptr || reserveMatMulRows(context, node);
}

// The rows of a matrix of `rows` x `depth` values (stored transposed when `transposed`), minus zero, as int16 rows of
// the padded length (zero only where the codes are 8-bit). The columns of y are the rows of its transpose.
template <class T>
void gatherRows(const T* from, bool transposed, size_t rows, size_t depth, int32_t zero, size_t stride, int16_t* to)
{
    for (size_t i = 0; i < rows; ++i)
        for (size_t j = 0; j < depth; ++j)
            to[i * stride + j] = static_cast<int16_t>((transposed ? from[j * rows + i] : from[i * depth + j]) - zero);
}

void evalBatchMatMulHybrid(cKernelContext& context, const cNode& node, const cMatMulPlan& plan)
{
    const TfLiteTensor& xt = *node.input(context, 0);
    const TfLiteTensor& yt = *node.input(context, 1);
    TfLiteTensor& out = *node.output(context, 0);
    const bool adjX = adjoint(node, false);
    const bool adjY = adjoint(node, true);
    const auto* options = node.op->builtin_options_as_BatchMatMulOptions();
    const bool asymmetric = options != nullptr && options->asymmetric_quantize_inputs();
    const float weightScale = channelScale(yt, 0);
    const size_t m = static_cast<size_t>(plan.m), k = static_cast<size_t>(plan.k), n = static_cast<size_t>(plan.n);
    const size_t stride = paddedLength(k);
    std::vector<float> row(k);
    std::vector<int16_t> rows(m * stride), columns(n * stride);
    std::vector<float> scales(m);
    forEachMatrix(plan, [&](int64_t b, int64_t bx, int64_t by) {
        const float* x = xt.data.f + static_cast<size_t>(bx) * m * k;
        const int8_t* y = yt.data.int8 + static_cast<size_t>(by) * k * n;
        for (size_t i = 0; i < m; ++i) {
            for (size_t j = 0; j < k; ++j)
                row[j] = adjX ? x[j * m + i] : x[i * k + j];
            int16_t* to = rows.data() + i * stride;
            scales[i] = (asymmetric ? asymmetricQuantise(row.data(), k, to) : symmetricQuantise(row.data(), k, to)) *
                        weightScale;
        }
        gatherRows(y, !adjY, n, k, 0, stride, columns.data());
        float* z = out.data.f + static_cast<size_t>(b) * m * n;
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < n; ++j)
                z[i * n + j] = scales[i] *
                               static_cast<float>(dot16(rows.data() + i * stride, columns.data() + j * stride, stride));
    });
}

// Sum of a[i] * b[i] in 64 bits over full int16 values, where two products of -32768 squared pass a 32-bit lane.
int64_t dot16x16Wide(const int16_t* a, const int16_t* b, size_t n)
{
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i)
        total += int32_t{a[i]} * b[i];
    return total;
}

// int8 x int8: centred products summed in int32, one multiplier, the output's zero point; int16 x int8 or int16
// (zero points 0): summed in int64 and scaled by the wide multiply, as the reference accumulates for int16.
template <class T, class W = int8_t>
void evalBatchMatMulCodes(cKernelContext& context, const cNode& node, const cMatMulPlan& plan)
{
    constexpr bool wide = std::is_same_v<T, int16_t>;
    const TfLiteTensor& xt = *node.input(context, 0);
    const TfLiteTensor& yt = *node.input(context, 1);
    TfLiteTensor& out = *node.output(context, 0);
    q::cMultiplier multiplier;
    if constexpr (wide)
        batchMatMulMultiplier16(xt, yt, out, multiplier);
    else
        batchMatMulMultiplier(xt, yt, out, multiplier);
    const bool adjX = adjoint(node, false);
    const bool adjY = adjoint(node, true);
    const int32_t zx = xt.params.zero_point, zy = yt.params.zero_point, zo = out.params.zero_point;
    const size_t m = static_cast<size_t>(plan.m), k = static_cast<size_t>(plan.k), n = static_cast<size_t>(plan.n);
    // Rows of x and columns of y as centred int16 rows of a padded length, for the 8-lane dot product.
    const size_t stride = paddedLength(k);
    std::vector<int16_t> rows(m * stride), columns(n * stride);
    forEachMatrix(plan, [&](int64_t b, int64_t bx, int64_t by) {
        gatherRows(static_cast<const T*>(xt.data.raw) + static_cast<size_t>(bx) * m * k, adjX, m, k, zx, stride,
                   rows.data());
        gatherRows(static_cast<const W*>(yt.data.raw) + static_cast<size_t>(by) * k * n, !adjY, n, k, zy, stride,
                   columns.data());
        T* z = static_cast<T*>(out.data.raw) + static_cast<size_t>(b) * m * n;
        for (size_t i = 0; i < m; ++i)
            for (size_t j = 0; j < n; ++j) {
                const int16_t* row = rows.data() + i * stride;
                const int16_t* column = columns.data() + j * stride;
                if constexpr (wide) {
                    const int64_t sum =
                        std::is_same_v<W, int16_t> ? dot16x16Wide(row, column, stride) : dot16Wide(row, column, stride);
                    z[i * n + j] = static_cast<T>(
                        std::clamp(q::multiplyByQuantizedMultiplierWide(sum, multiplier), -32768, 32767));
                } else
                    z[i * n + j] = static_cast<T>(requantised(dot16(row, column, stride), multiplier, zo, -128, 127));
            }
    });
}

void evalBatchMatMulQuantized(cKernelContext& context, const cNode& node)
{
    cMatMulPlan plan;
    batchMatMulPlan(context, node, plan);
    const TfLiteType type = node.input(context, 0)->type;
    if (type == kTfLiteFloat32)
        return evalBatchMatMulHybrid(context, node, plan);
    if (type == kTfLiteInt16 && node.input(context, 1)->type == kTfLiteInt16)
        return evalBatchMatMulCodes<int16_t, int16_t>(context, node, plan);
    if (type == kTfLiteInt16)
        return evalBatchMatMulCodes<int16_t>(context, node, plan);
    evalBatchMatMulCodes<int8_t>(context, node, plan);
}
} // namespace

DRAVEL_TFLITE_QUANTISED(prepareBatchMatMulAny, prepareBatchMatMulQuantized, evalBatchMatMulQuantized)
} // namespace tflite
