// The in-model spectrogram: RFFT2D (the two-dimensional FFT of real input over the last two dimensions, each
// cropped or zero-padded to its power-of-two FFT length, of which the non-negative frequencies of the last
// dimension are kept) and COMPLEX_ABS. Transforms run in double precision, as the format's reference does.

#include "platform/kits/FFTReal/FFTReal.h"
#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"

#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

namespace tflite {
using namespace schema;

namespace {
// The transforms' own work memory, about 50 bytes per point of the longer length, stays far below the arena's cap.
constexpr int64_t kMaxFftLength = int64_t{1} << 20;

bool fftLengths(const cKernelContext& context, const TfLiteTensor* t, int& height, int& width)
{
    std::vector<int64_t> lengths;
    if (!integerValues(context, t, lengths) || lengths.size() != 2)
        return false;
    for (const int64_t n : lengths)
        if (n < 1 || n > kMaxFftLength || (n & (n - 1)) != 0)
            return false;
    height = static_cast<int>(lengths[0]);
    width = static_cast<int>(lengths[1]);
    return true;
}

// In-place radix-2 transform X[k] = sum x[j] e^(-2 pi i jk / n) of a power-of-two count of points.
void complexFft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t span = 2; span <= n; span *= 2) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(span);
        for (size_t k = 0; k < span / 2; ++k) {
            const std::complex<double> w(std::cos(angle * static_cast<double>(k)),
                                         std::sin(angle * static_cast<double>(k)));
            for (size_t start = 0; start < n; start += span) {
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = w * x[start + k + span / 2];
                x[start + k] = a + b;
                x[start + k + span / 2] = a - b;
            }
        }
    }
}
} // namespace

// ---- RFFT2D: float32 [..., h, w] and int32 fft_length [fh, fw] -> complex64 [..., fh, fw / 2 + 1]; a length
// the graph computes sizes the output during Invoke.

bool prepareRfft2D(cKernelContext& context, cNode& node)
{
    const char* name = "RFFT2D";
    const TfLiteTensor* input = node.input(context, 0);
    if (input->dims->size < 2)
        return refuse(context, name, "a float32 input of rank 2 or more and a complex64 output expected");
    const TfLiteTensor* lengths = node.input(context, 1);
    if (!isType(lengths, kTfLiteInt32) || lengths->dims->size != 1 || lengths->dims->data[0] != 2)
        return refuse(context, name, "an int32 fft_length of two powers of two expected");
    if (const eValues v = valuesForShapes(context, node, {1}, name); v != eValues::kReadable)
        return v == eValues::kDeferred;
    int height = 0, width = 0;
    if (!fftLengths(context, lengths, height, width))
        return refuse(context, name, "an int32 fft_length of two powers of two expected");
    const auto in = dimsOf(*input);
    std::vector<int> dims(in.begin(), in.end());
    dims[dims.size() - 2] = height;
    dims.back() = width / 2 + 1;
    if (elementCount(dims) < 0)
        return refuse(context, name, "output too large");
    // Per plane, a transform of width per row and one of height per bin: about n log n for each.
    const auto log2Sizes = static_cast<int64_t>(std::bit_width(static_cast<unsigned>(height)) +
                                                std::bit_width(static_cast<unsigned>(width)));
    if (!withinWorkBudget(context, name, {elementCount(in.first(in.size() - 2)), height, width, log2Sizes}))
        return false;
    // A row's transform (its buffer, tables and bit-reversal list: at most three doubles a point), the row before
    // and after it, and a column of complex bins.
    if (!reserveMemory(context, name, {width, 5 * sizeof(double)}) ||
        !reserveMemory(context, name, {height, sizeof(std::complex<double>)}))
        return false;
    context.setDims(node.outputs[0], std::move(dims));
    return true;
}

void evalRfft2D(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* input = node.input(context, 0);
    TfLiteTensor* output = node.output(context, 0);
    int height = 0, width = 0;
    fftLengths(context, node.input(context, 1), height, width);
    const auto in = dimsOf(*input);
    const size_t rows = static_cast<size_t>(in[in.size() - 2]);
    const size_t columns = static_cast<size_t>(in.back());
    const size_t bins = static_cast<size_t>(width) / 2 + 1;
    const size_t plane = static_cast<size_t>(height) * bins;
    const size_t planes = plane > 0 ? countOf(*output) / plane : 0;
    if (planes == 0)
        return;
    ffft::FFTReal<double> rowFft(width);
    std::vector<double> frame(static_cast<size_t>(width));
    std::vector<double> packed(static_cast<size_t>(width));
    std::vector<std::complex<double>> column(static_cast<size_t>(height));
    const size_t half = static_cast<size_t>(width) / 2;
    for (size_t p = 0; p < planes; ++p) {
        const float* x = input->data.f + p * rows * columns;
        TfLiteComplex64* y = output->data.c64 + p * plane;
        // Rows first: the real transform of each (cropped or zero-padded) row, unpacked into its bins.
        for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
            std::fill(frame.begin(), frame.end(), 0.0);
            if (r < rows)
                for (size_t c = 0; c < std::min(columns, static_cast<size_t>(width)); ++c)
                    frame[c] = x[r * columns + c];
            TfLiteComplex64* out = y + r * bins;
            if (width == 1) {
                out[0] = {static_cast<float>(frame[0]), 0.0f};
                continue;
            }
            rowFft.do_fft(packed.data(), frame.data());
            for (size_t k = 0; k < bins; ++k) {
                const double im = k == 0 || k == half ? 0.0 : packed[half + k];
                out[k] = {static_cast<float>(packed[k]), static_cast<float>(im)};
            }
        }
        // Then each frequency column along the height.
        if (height > 1)
            for (size_t k = 0; k < bins; ++k) {
                for (size_t r = 0; r < static_cast<size_t>(height); ++r)
                    column[r] = {y[r * bins + k].re, y[r * bins + k].im};
                complexFft(column);
                for (size_t r = 0; r < static_cast<size_t>(height); ++r)
                    y[r * bins + k] = {static_cast<float>(column[r].real()), static_cast<float>(column[r].imag())};
            }
    }
}

// ---- COMPLEX_ABS: complex64 -> float32 magnitudes of the same shape.

DRAVEL_TFLITE_PREPARE_AS(prepareComplexAbs, prepareInputShape)

void evalComplexAbs(cKernelContext& context, const cNode& node)
{
    mapElements<TfLiteComplex64, float>(node, context, [](TfLiteComplex64 v) { return std::hypot(v.re, v.im); });
}
} // namespace tflite
