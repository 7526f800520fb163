#pragma once
// The quantised kernel tests' reference integer arithmetic, written again from its formulas (64-bit, no code
// shared with the kernels), and the runner of int8 models.

#include "tests/platform/kits/tflite_min/QuantizedModels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace QuantizedModels {

// ---- The reference arithmetic.

struct cRefMultiplier
{
    int64_t m;
    int shift;
};

inline cRefMultiplier refMultiplier(double real)
{
    int e = 0;
    const double f = std::frexp(real, &e);
    int64_t m = std::llround(f * 2147483648.0);
    if (m == (int64_t{1} << 31)) {
        m /= 2;
        ++e;
    }
    return {m, e};
}

// num / 2^bits, ties away from zero.
inline int64_t roundShift(int64_t num, int bits)
{
    if (bits <= 0)
        return num;
    const int64_t magnitude = (std::llabs(num) + (int64_t{1} << (bits - 1))) >> bits;
    return num < 0 ? -magnitude : magnitude;
}

// x times the multiplier: left shift, high half of the doubled product rounded half up, rounding right shift.
inline int32_t refScale(int64_t x, cRefMultiplier m)
{
    const int64_t product = (x << std::max(m.shift, 0)) * m.m;
    const int64_t high = (product + (int64_t{1} << 30)) >> 31;
    return static_cast<int32_t>(roundShift(high, std::max(-m.shift, 0)));
}

inline int64_t clamp8(int64_t v)
{
    return std::clamp<int64_t>(v, -128, 127);
}

inline int32_t refCode(float real, cQ q)
{
    return q.zero + static_cast<int32_t>(std::round(real / q.scale));
}

struct cRange
{
    int32_t lo = -128, hi = 127;
};

// The fused activation as codes of T, its bounds quantised as the reference does.
template <class T = int8_t> cRange refRange(s::ActivationFunctionType a, cQ out)
{
    cRange r{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
    if (a == s::ActivationFunctionType_RELU || a == s::ActivationFunctionType_RELU6)
        r.lo = std::max(r.lo, refCode(0.0f, out));
    if (a == s::ActivationFunctionType_RELU6)
        r.hi = std::min(r.hi, refCode(6.0f, out));
    if (a == s::ActivationFunctionType_RELU_N1_TO_1) {
        r.lo = std::max(r.lo, refCode(-1.0f, out));
        r.hi = std::min(r.hi, refCode(1.0f, out));
    }
    return r;
}

template <class T = int8_t> T refOut(int64_t acc, double realMultiplier, cQ out, cRange r)
{
    return static_cast<T>(std::clamp<int64_t>(refScale(acc, refMultiplier(realMultiplier)) + out.zero, r.lo, r.hi));
}

// CONV_2D and DEPTHWISE_CONV_2D of a convModel: sums of (input - zero) x (weight - zero) over the taps inside the
// image (the reference skips those outside), scaled per output channel.
template <class T> std::vector<T> refConv(const cConvCase& c, const cConvModelOf<T>& m, const std::vector<T>& x)
{
    const bool depthwise = c.multiplier > 0;
    const int padY = padBefore(c.h, m.oh, c.kh, c.stride, c.dilation);
    const int padX = padBefore(c.w, m.ow, c.kw, c.stride, c.dilation);
    const cRange range = refRange<T>(c.activation, m.out);
    std::vector<T> out;
    for (int oy = 0; oy < m.oh; ++oy)
        for (int ox = 0; ox < m.ow; ++ox)
            for (int oc = 0; oc < m.co; ++oc) {
                int64_t acc = m.bias[static_cast<size_t>(oc)];
                for (int ky = 0; ky < c.kh; ++ky)
                    for (int kx = 0; kx < c.kw; ++kx) {
                        const int iy = oy * c.stride - padY + ky * c.dilation;
                        const int ix = ox * c.stride - padX + kx * c.dilation;
                        if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w)
                            continue;
                        const int first = depthwise ? oc / c.multiplier : 0;
                        for (int ic = first; ic < (depthwise ? first + 1 : c.ci); ++ic) {
                            const size_t wi = depthwise
                                                  ? static_cast<size_t>((ky * c.kw + kx) * m.co + oc)
                                                  : static_cast<size_t>(((oc * c.kh + ky) * c.kw + kx) * c.ci + ic);
                            acc += int64_t{x[static_cast<size_t>((iy * c.w + ix) * c.ci + ic)] - m.in.zero} *
                                   (m.weights[wi] - m.weightsZero);
                        }
                    }
                const float ws = m.scales[m.scales.size() == 1 ? 0 : static_cast<size_t>(oc)];
                out.push_back(refOut<T>(acc, double(m.in.scale) * double(ws) / double(m.out.scale), m.out, range));
            }
    return out;
}

// Each int16 code against its reference value; reports the first eight that differ.
inline void expectCodes16(const std::vector<int16_t>& got, const std::vector<int64_t>& want)
{
    ASSERT_EQ(got.size(), want.size());
    size_t wrong = 0;
    for (size_t i = 0; i < got.size() && wrong < 8; ++i)
        if (got[i] != want[i]) {
            ++wrong;
            ADD_FAILURE() << "element " << i << ": " << got[i] << ", reference " << want[i];
        }
}

// BATCH_MATMUL's sums of products of centred codes in 64 bits, in output order: [.., m, k] x [.., k, n] (either
// side transposed by its adjoint flag), size-1 batch dimensions broadcast.
template <class X, class Y>
std::vector<int64_t> refMatMulSums(const std::vector<X>& xs, const std::vector<int>& xd, int zx,
                                   const std::vector<Y>& ys, const std::vector<int>& yd, int zy,
                                   const std::vector<int>& out, bool adjX, bool adjY)
{
    const size_t rank = out.size();
    const int m = out[rank - 2], n = out[rank - 1];
    const int k = adjX ? xd[xd.size() - 2] : xd.back();
    // The matrix of an operand for output batch `at`: size-1 batch dimensions held at 0.
    const auto matrix = [&](const std::vector<int>& d, size_t at) {
        size_t index = 0, stride = 1, rest = at;
        for (size_t i = rank - 2; i-- > 0;) {
            const size_t size = static_cast<size_t>(out[i]);
            const size_t coordinate = rest % size;
            rest /= size;
            const int di = static_cast<int>(i) - static_cast<int>(rank) + static_cast<int>(d.size());
            if (di >= 0) {
                index += (d[static_cast<size_t>(di)] == 1 ? 0 : coordinate) * stride;
                stride *= static_cast<size_t>(d[static_cast<size_t>(di)]);
            }
        }
        return index;
    };
    size_t batches = 1;
    for (size_t i = 0; i + 2 < rank; ++i)
        batches *= static_cast<size_t>(out[i]);
    std::vector<int64_t> sums;
    for (size_t b = 0; b < batches; ++b) {
        const X* xm = xs.data() + matrix(xd, b) * static_cast<size_t>(m * k);
        const Y* ym = ys.data() + matrix(yd, b) * static_cast<size_t>(k * n);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                int64_t sum = 0;
                for (int t = 0; t < k; ++t)
                    sum += (int64_t{adjX ? xm[t * m + i] : xm[i * k + t]} - zx) *
                           (int64_t{adjY ? ym[j * k + t] : ym[t * n + j]} - zy);
                sums.push_back(sum);
            }
    }
    return sums;
}

inline std::unique_ptr<cLoaded> loadReady(tBytes bytes)
{
    auto loaded = load(std::move(bytes), nullptr);
    EXPECT_EQ(loaded->status, kTfLiteOk);
    if (loaded->interpreter != nullptr) {
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk);
    }
    return loaded;
}

// A model the builder takes whose AllocateTensors fails, the first message naming the kernel that refused it.
inline void expectRefusedAtAllocation(const tBytes& model, const std::string& kernel)
{
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
    EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
    ASSERT_FALSE(reporter.fAll.empty());
    EXPECT_EQ(reporter.fAll.front().rfind(kernel + ": ", 0), 0u) << reporter.fAll.front();
}

// Runs a model on inputs of codes T (in the graph's input order); returns output 0's bytes as R. The case is
// recorded for the oracle, under label where one is given.
template <class T, class R = T>
std::vector<R> runCodes(const tBytes& bytes, const std::vector<std::vector<T>>& inputs, const std::string& label = {})
{
    auto loaded = loadReady(bytes);
    if (loaded->interpreter == nullptr || loaded->interpreter->input_tensor(0) == nullptr ||
        loaded->interpreter->input_tensor(0)->data.raw == nullptr)
        return {};
    tflite::Interpreter& in = *loaded->interpreter;
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(in.input_tensor(i)->bytes, inputs[i].size() * sizeof(T));
        std::copy(inputs[i].begin(), inputs[i].end(), static_cast<T*>(in.input_tensor(i)->data.raw));
    }
    EXPECT_EQ(in.Invoke(), kTfLiteOk);
    recordCase(*loaded, label);
    const TfLiteTensor* out = in.output_tensor(0);
    const R* codes = static_cast<const R*>(out->data.raw);
    return std::vector<R>(codes, codes + out->bytes / sizeof(R));
}

inline std::vector<int8_t> run8(const tBytes& bytes, const std::vector<std::vector<int8_t>>& inputs,
                                const std::string& label = {})
{
    return runCodes(bytes, inputs, label);
}

// run8 with the case recorded for the oracle under label.
inline std::vector<int8_t> runRecorded(const tBytes& bytes, const std::vector<std::vector<int8_t>>& inputs,
                                       const std::string& label)
{
    return run8(bytes, inputs, label);
}

template <class T> void expectCodes(const std::vector<T>& got, const std::type_identity_t<std::vector<T>>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(static_cast<int>(got[i]), static_cast<int>(want[i])) << "element " << i;
}

// The codes of a path: the reference kernels bit-exact, the engines within one quantum (XNNPACK requantises in
// float, where the reference arithmetic rounds a fixed-point product). Returns how many codes are one off.
inline size_t expectCodesOnPath(const std::vector<int8_t>& got, const std::vector<int8_t>& want)
{
    if (kernelPath() == eKernelPath::kReference) {
        expectCodes(got, want);
        return 0;
    }
    EXPECT_EQ(got.size(), want.size());
    size_t off = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        EXPECT_NEAR(static_cast<int>(got[i]), static_cast<int>(want[i]), 1) << "element " << i;
        off += got[i] != want[i] ? 1 : 0;
    }
    return off;
}
// ---- uint8 models: tensors of one scale and zero point each, weights included.

inline int uConstant(cModelBuilder& b, const std::string& name, std::vector<int> shape, const std::vector<uint8_t>& v,
                     cQ q)
{
    const int t = b.values(name, kUint8, std::move(shape), v);
    b.quantise(t, {q.scale}, {q.zero});
    return t;
}

inline std::vector<uint8_t> noiseU8(size_t n, int seed, int lo = 0, int hi = 255)
{
    return noiseCodes<uint8_t>(n, seed, lo, hi);
}

// Runs a model on uint8 inputs; output 0's codes. Recorded for the oracle under label.
inline std::vector<uint8_t> runU8(const tBytes& bytes, const std::vector<std::vector<uint8_t>>& inputs,
                                  const std::string& label = {})
{
    return runCodes(bytes, inputs, label);
}
} // namespace QuantizedModels
