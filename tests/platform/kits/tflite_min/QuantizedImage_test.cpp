// The integer forms of the image family: RESIZE_BILINEAR on the reference's 10-bit fixed-point sample positions and
// its rounded 2^-20 weights for int8 and int16, on float positions rounded to 2^-11 pixel for uint8, restated here in
// 64 bits, and RESIZE_NEAREST_NEIGHBOR's copy of codes.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;

// One resize case, from which both the model and the expected codes are made. integerResizeModel
// turns it into a model, refBilinear or refNearest computes the wanted codes from the same fields,
// and the tests compare the two, so a field read by one side only would make them disagree. It is
// filled as an aggregate: field order matters, and a case that names a type must also give lo and
// hi.
struct cIntegerResize
{
    const char* label;
    bool bilinear;
    // The references index this as batch, height, width, channels, so it must hold four positive
    // sizes.
    std::vector<int> in; // NHWC
    int height, width;
    bool alignCorners, halfPixelCenters;
    // The int8 range by default; cases of another type state their own bounds, and narrow bounds
    // push the weighted sums towards one extreme.
    int lo = -128, hi = 127; // the codes of the image
    s::TensorType type = kInt8;
};

// Tensors of the case's type, quantised unless q's scale is 0.
tBytes integerResizeModel(const cIntegerResize& c, cQ inQ, cQ outQ)
{
    // A new builder for each call, so that models share no tensors or operators.
    cModelBuilder b;
    const auto tensor = [&](const char* name, std::vector<int> shape, cQ q) {
        const int t = b.tensor(name, c.type, std::move(shape));
        if (q.scale != 0)
            b.quantise(t, {q.scale}, {q.zero});
        return t;
    };
    const int x = tensor("x", c.in, inQ);
    // The output size is a constant input of the operator, height before width, and must agree
    // with the shape given to y below.
    const int size = b.ints("size", {2}, {c.height, c.width});
    const int y = tensor("y", {c.in[0], c.height, c.width, c.in[3]}, outQ);
    if (c.bilinear) {
        s::ResizeBilinearOptionsT o;
        o.align_corners = c.alignCorners;
        o.half_pixel_centers = c.halfPixelCenters;
        b.op(s::BuiltinOperator_RESIZE_BILINEAR, {x, size}, {y}, options(o));
    } else {
        s::ResizeNearestNeighborOptionsT o;
        o.align_corners = c.alignCorners;
        o.half_pixel_centers = c.halfPixelCenters;
        b.op(s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, {x, size}, {y}, options(o));
    }
    b.io({x}, {y});
    return b.finish();
}

// One axis of the reference's integer sampling: the position in 2^-10 pixels (2^-11 for uint8) and its two
// neighbours.
struct cRefTap
{
    int64_t at, lower, upper;
};

// Integer division truncates, so adding half the divisor first rounds the scale to the nearest
// 1/1024 pixel. From 3 pixels to 5 the scale is (3072 + 2) / 5 = 614; output 4 samples at 2456,
// whose lower neighbour is 2456 / 1024 = 2, and whose upper one would be 3 but is held at 2.
cRefTap refTap(int64_t i, int64_t in, int64_t out, const cIntegerResize& c)
{
    // With one output pixel the aligned formula would divide by zero, so the plain ratio is used:
    // 4 pixels to 1 gives a scale of 4096 and position 0, the first pixel.
    const bool aligned = c.alignCorners && out > 1;
    // The rounding can pass the end even with aligned corners: 3 pixels to 4 give 2049 / 3 = 683,
    // and output 3 lands on 2049, one step beyond the last pixel at 2048.
    const int64_t scale = aligned ? (1024 * (in - 1) + (out - 1) / 2) / (out - 1) : (1024 * in + out / 2) / out;
    // The 512 is half a pixel in these units. The first positions of an upscale become negative: a
    // scale of 614 gives 307 - 512 = -205 for output 0. Division truncates towards zero, so both
    // neighbours are then pixel 0.
    const int64_t at = c.halfPixelCenters ? i * scale + scale / 2 - 512 : i * scale;
    // The reference leaves the lower neighbour unclamped at the far end, where it reads past the image; the last
    // pixel stands there instead.
    return {at, std::min(std::max<int64_t>(at / 1024, 0), in - 1), std::min((at + 1023) / 1024, in - 1)};
}

// uint8 samples where the float kernel does, that position rounded to 2^-11 pixel, ties to even.
cRefTap refRoundedTap(int64_t i, int64_t in, int64_t out, const cIntegerResize& c)
{
    // Kept in float, not double, because the rounding of this quotient and of the products below
    // decides which 2^-11 step a sample falls on.
    const float scale = c.alignCorners && out > 1 ? float(in - 1) / float(out - 1) : float(in) / float(out);
    const float point = c.halfPixelCenters ? (float(i) + 0.5f) * scale - 0.5f : float(i) * scale;
    // nearbyint follows the current rounding mode, which is ties to even by default. From 7 pixels
    // to 4096 the product is 3.5 times i: output 1 gives 3.5 and goes to 4, output 3 gives 10.5
    // and goes to 10.
    const auto at = static_cast<int64_t>(std::nearbyint(double{point} * 2048));
    return {at, std::clamp<int64_t>(at / 2048, 0, in - 1), std::min((at + 2047) / 2048, in - 1)};
}

// Blends the four neighbours of each sample in int64_t and divides once at the end, so only that
// division rounds. It works on codes alone and never sees a scale or zero point, which is why the
// tests can use it whatever quantisation the model carries.
template <class T> std::vector<T> refBilinear(const cIntegerResize& c, const std::vector<T>& x)
{
    const bool rounded = c.type == s::TensorType_UINT8;
    const int64_t unit = rounded ? 2048 : 1024;
    // Both functions have the same signature, so the choice yields a plain function pointer. The
    // unit above must match the step of the chosen function, or the offsets below would be wrong.
    const auto tap = rounded ? refRoundedTap : refTap;
    const int64_t n = c.in[0], h = c.in[1], w = c.in[2], ch = c.in[3];
    std::vector<T> y;
    for (int64_t b = 0; b < n; ++b)
        for (int64_t i = 0; i < c.height; ++i)
            for (int64_t j = 0; j < c.width; ++j)
                for (int64_t k = 0; k < ch; ++k) {
                    const cRefTap ty = tap(i, h, c.height, c), tx = tap(j, w, c.width, c);
                    // Reads channel k of one input pixel in batch b. For an input of {1, 3, 4, 2},
                    // row 1, column 2 and channel 1 give element (1 * 4 + 2) * 2 + 1 = 13.
                    const auto at = [&](int64_t r, int64_t col) {
                        return int64_t{x[static_cast<size_t>(((b * h + r) * w + col) * ch + k)]};
                    };
                    // Offsets may leave the range 0 to unit, but only where both neighbours are
                    // the same pixel. With 1 row resized to 70 the last position is 69 * 15 =
                    // 1035, so the weights are -11 and 1035; they still add up to 1024 and return
                    // that pixel unchanged. The result therefore stays within the input codes and
                    // the cast to T loses nothing.
                    const int64_t dy = ty.at - unit * ty.lower, dx = tx.at - unit * tx.lower;
                    const int64_t sum = at(ty.lower, tx.lower) * (unit - dy) * (unit - dx) +
                                        at(ty.upper, tx.lower) * dy * (unit - dx) +
                                        at(ty.lower, tx.upper) * (unit - dy) * dx + at(ty.upper, tx.upper) * dy * dx;
                    // The weights add up to unit * unit, so this is half a code. Giving it the
                    // sign of the sum before a truncating division rounds halves away from zero:
                    // 1.5 becomes 2 and -1.5 becomes -2. A sum of 0 takes -half and still gives 0.
                    const int64_t half = unit * unit / 2;
                    y.push_back(static_cast<T>((sum + (sum > 0 ? half : -half)) / (unit * unit)));
                }
    return y;
}

// Picks one source pixel per output pixel and copies its channels, so no code is ever changed or
// rounded.
std::vector<int8_t> refNearest(const cIntegerResize& c, const std::vector<int8_t>& x)
{
    // Aligned corners round to the nearest pixel, the other modes take the floor, and the clamp
    // keeps the result inside the image. Unlike bilinear sampling, the half pixel is added but not
    // taken off again. From 4 columns to 5 with both flags, column 3 is 3.5 * 0.75 = 2.625 and
    // picks 3; without the half it would be 2.25 and pick 2.
    const auto index = [&](int i, int in, int out) {
        const float scale = c.alignCorners && out > 1 ? float(in - 1) / float(out - 1) : float(in) / float(out);
        const float at = (float(i) + (c.halfPixelCenters ? 0.5f : 0.0f)) * scale;
        return std::clamp(int(c.alignCorners ? std::round(at) : std::floor(at)), 0, in - 1);
    };
    const int h = c.in[1], w = c.in[2], ch = c.in[3];
    std::vector<int8_t> y;
    for (int b = 0; b < c.in[0]; ++b)
        for (int i = 0; i < c.height; ++i)
            for (int j = 0; j < c.width; ++j)
                for (int k = 0; k < ch; ++k)
                    y.push_back(
                        x[static_cast<size_t>(((b * h + index(i, h, c.height)) * w + index(j, w, c.width)) * ch + k)]);
    return y;
}

TEST(TfliteQuantizedImage, ResizesMatchTheReferenceIntegerSampling)
{
    // These cases leave the type at its int8 default, so refBilinear takes its positions from
    // refTap. For the case of two blocks, an output row holds 300 * 8 = 2400 values, more than one
    // block of 2048.
    const cIntegerResize cases[] = {
        {"int8 bilinear, upscale", true, {1, 3, 4, 2}, 5, 7, false, false},
        {"int8 bilinear, twice the size", true, {2, 3, 3, 3}, 6, 6, false, false},
        {"int8 bilinear, half pixel centres", true, {1, 3, 4, 2}, 7, 9, false, true},
        {"int8 bilinear, aligned corners", true, {1, 3, 4, 2}, 5, 7, true, false},
        {"int8 bilinear, downscale, half pixel centres", true, {1, 5, 7, 1}, 3, 4, false, true},
        {"int8 bilinear, one output pixel, aligned corners", true, {1, 4, 4, 1}, 1, 1, true, false},
        {"int8 bilinear, same size", true, {1, 2, 3, 4}, 2, 3, false, true},
        // Eight channels at a time, then one by one.
        {"int8 bilinear, eleven channels", true, {1, 3, 4, 11}, 7, 5, false, true},
        {"int8 bilinear, sixteen channels, aligned corners", true, {2, 2, 3, 16}, 5, 4, true, false},
        // A rounded scale of 15/1024 carries the last rows past the image.
        {"int8 bilinear, rows past the last pixel", true, {1, 1, 2, 1}, 70, 3, false, false},
        // Interpolated rows are kept in blocks of 2048 values: rows of several blocks, pixels deeper than one.
        {"int8 bilinear, output rows of two blocks", true, {2, 3, 150, 8}, 5, 300, false, true},
        {"int8 bilinear, pixels deeper than a block", true, {1, 2, 3, 2061}, 3, 4, false, false},
        // The largest row sums either way, for their split into parts of 16 bits.
        {"int8 bilinear, lowest codes", true, {1, 3, 4, 9}, 7, 9, false, true, -128, -127},
        {"int8 bilinear, highest codes", true, {1, 3, 4, 9}, 5, 7, true, false, 126, 127},
        {"int8 nearest, upscale", false, {1, 3, 4, 2}, 5, 7, false, false},
        {"int8 nearest, aligned corners, half pixel centres", false, {1, 3, 4, 2}, 7, 5, true, true},
    };
    // Input and output share one quantisation here, so equal codes also mean equal real values.
    const cQ q{0.05f, -4};
    for (const cIntegerResize& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t count = static_cast<size_t>(std::accumulate(c.in.begin(), c.in.end(), 1, std::multiplies<>()));
        const auto x = noise8(count, c.height * 31 + c.width, c.lo, c.hi);
        expectCodes(runRecorded(integerResizeModel(c, q, q), {x}, c.label),
                    c.bilinear ? refBilinear(c, x) : refNearest(c, x));
    }
}

// The size check must be fatal, since the loop indexes both vectors by the length of the first.
// ASSERT_EQ only leaves this function, so the calling test goes on with its next case. The casts
// to int make a failure print 8-bit codes as numbers rather than characters.
template <class T> void expectSameCodes(const std::vector<T>& got, const std::vector<T>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(static_cast<int>(got[i]), static_cast<int>(want[i])) << "element " << i;
}

// The runtime's uint8 form samples at float positions rounded to 2^-11 pixel, its int16 form on int8's 10-bit
// positions with 64-bit sums. int16 tensors unquantised, so that the oracle compares their codes exactly (the
// quantisation changes nothing, below); uint8 ones quantised, as the runtime computes unquantised uint8 in float.
TEST(TfliteQuantizedImage, Uint8AndInt16BilinearMatchTheRuntimesArithmetic)
{
    constexpr auto U8 = s::TensorType_UINT8, I16 = s::TensorType_INT16;
    const cIntegerResize cases[] = {
        {"uint8 bilinear, upscale", true, {1, 3, 4, 2}, 5, 7, false, false, 0, 255, U8},
        {"uint8 bilinear, half pixel centres", true, {2, 3, 4, 3}, 7, 9, false, true, 0, 255, U8},
        {"uint8 bilinear, aligned corners", true, {1, 3, 4, 2}, 5, 7, true, false, 0, 255, U8},
        {"uint8 bilinear, downscale, half pixel centres", true, {1, 5, 7, 1}, 3, 4, false, true, 0, 255, U8},
        {"uint8 bilinear, one output pixel, aligned corners", true, {1, 4, 4, 1}, 1, 1, true, false, 0, 255, U8},
        // Every other position lies halfway between two multiples of 2^-11 pixel.
        {"uint8 bilinear, positions on halves of the grid", true, {1, 1, 7, 1}, 1, 4096, false, false, 0, 255, U8},
        {"uint8 bilinear, highest codes", true, {1, 3, 4, 5}, 7, 9, false, true, 254, 255, U8},
        {"int16 bilinear, upscale", true, {1, 3, 4, 2}, 5, 7, false, false, -32768, 32767, I16},
        {"int16 bilinear, half pixel centres", true, {2, 3, 4, 3}, 7, 9, false, true, -32768, 32767, I16},
        {"int16 bilinear, aligned corners", true, {1, 3, 4, 2}, 5, 7, true, false, -32768, 32767, I16},
        {"int16 bilinear, downscale, half pixel centres", true, {1, 5, 7, 1}, 3, 4, false, true, -32768, 32767, I16},
        {"int16 bilinear, rows past the last pixel", true, {1, 1, 2, 1}, 70, 3, false, false, -32768, 32767, I16},
        // Sums of 2^35 and more.
        {"int16 bilinear, lowest codes", true, {1, 3, 4, 2}, 7, 9, false, true, -32768, -32760, I16},
        {"int16 bilinear, highest codes", true, {1, 3, 4, 2}, 5, 7, true, false, 32760, 32767, I16},
        // Twice the size puts samples halfway between codes: halves round away from zero.
        {"int16 bilinear, halves of small codes", true, {1, 2, 3, 2}, 4, 6, false, false, -3, 3, I16},
    };
    for (const cIntegerResize& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t count = static_cast<size_t>(std::accumulate(c.in.begin(), c.in.end(), 1, std::multiplies<>()));
        // The argument's value is unused; its type selects T for the noise, the run and the
        // reference.
        const auto check = [&](auto zero) {
            using T = decltype(zero);
            const auto x = noiseCodes<T>(count, c.height * 31 + c.width, c.lo, c.hi);
            // A scale of 0 makes integerResizeModel leave the quantisation off both tensors.
            const cQ q = c.type == U8 ? cQ{0.05f, 128} : cQ{0, 0};
            expectSameCodes(runCodes<T>(integerResizeModel(c, q, q), {x}, c.label), refBilinear(c, x));
        };
        // Both branches are compiled but only the one for the case's type runs, so T always fits
        // the tensor type in the model.
        c.type == U8 ? check(uint8_t{}) : check(int16_t{});
    }
}

// As for int8, the reference takes any quantisation of input and output and moves the codes as they are.
TEST(TfliteQuantizedImage, Uint8AndInt16BilinearKeepCodesUnderAnyQuantisation)
{
    // The input shape holds 1 * 3 * 4 * 2 = 24 values, the count asked of noiseCodes below; a
    // change of shape must change both.
    const cIntegerResize u8{"uint8", true, {1, 3, 4, 2}, 5, 7, false, true, 0, 255, s::TensorType_UINT8};
    const cIntegerResize i16{"int16", true, {1, 3, 4, 2}, 5, 7, false, true, -32768, 32767, s::TensorType_INT16};
    const auto x8 = noiseCodes<uint8_t>(24, 3, 0, 255);
    const auto x16 = noiseCodes<int16_t>(24, 3, -32768, 32767);
    // A rescale would show here. Code 148 stands for (148 - 128) * 0.05 = 1 in the input; it keeps
    // its number in the output, where it stands for (148 - 3) * 0.2 = 29.
    expectSameCodes(runCodes<uint8_t>(integerResizeModel(u8, {0.05f, 128}, {0.2f, 3}), {x8},
                                      "uint8 bilinear, an output quantisation of its own"),
                    refBilinear(u8, x8));
    expectSameCodes(runCodes<int16_t>(integerResizeModel(i16, {0.001f, 0}, {0.003f, 0}), {x16},
                                      "int16 bilinear, an output quantisation of its own"),
                    refBilinear(i16, x16));
}

} // namespace

namespace {
// Moves of int8 codes that never rescale. The reference takes any output quantisation for them (its runtime refuses
// other scales or zero points only for PACK and UNPACK, which TfliteQuantizedMore holds): codes move unchanged and
// padding takes the output's zero point.
struct cQuantisedMove
{
    const char* label;
    // Stated by hand for each move; out must be the shape the operator produces from in with the
    // constants that op adds.
    std::vector<int> in, out;
    // Adds the operator between tensors x and y that already exist, with any constant inputs it
    // needs. It is called once per model, twice per move, and so must keep no state between calls.
    std::function<void(cModelBuilder&, int x, int y)> op;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<cQuantisedMove>& quantisedMoves()
{
    static const std::vector<cQuantisedMove> moves = {
        {"int8 depth_to_space",
         {1, 1, 1, 4},
         {1, 2, 2, 1},
         [](cModelBuilder& b, int x, int y) {
             s::DepthToSpaceOptionsT o;
             o.block_size = 2;
             b.op(s::BuiltinOperator_DEPTH_TO_SPACE, {x}, {y}, options(o));
         }},
        {"int8 space_to_depth",
         {1, 2, 2, 1},
         {1, 1, 1, 4},
         [](cModelBuilder& b, int x, int y) {
             s::SpaceToDepthOptionsT o;
             o.block_size = 2;
             b.op(s::BuiltinOperator_SPACE_TO_DEPTH, {x}, {y}, options(o));
         }},
        {"int8 space_to_batch_nd, padded",
         {1, 2, 3, 1},
         {4, 1, 2, 1},
         [](cModelBuilder& b, int x, int y) {
             // Paddings are pairs of before and after, height first: one column at the right
             // widens 3 to 4, and blocks of 2 by 2 then give 4 batches of 1 by 2. The added column
             // is filled with the output's zero point.
             b.op(s::BuiltinOperator_SPACE_TO_BATCH_ND,
                  {x, b.ints("block", {2}, {2, 2}), b.ints("paddings", {2, 2}, {0, 0, 0, 1})}, {y});
         }},
        {"int8 batch_to_space_nd",
         {4, 1, 1, 1},
         {1, 2, 2, 1},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_BATCH_TO_SPACE_ND,
                  {x, b.ints("block", {2}, {2, 2}), b.ints("crops", {2, 2}, {0, 0, 0, 0})}, {y});
         }},
        {"int8 mirror_pad, reflect",
         {2, 3},
         {4, 5},
         [](cModelBuilder& b, int x, int y) {
             // Reflection leaves out the edge itself, so the row 1 2 3 with two columns after it
             // becomes 1 2 3 2 1. One row and two columns are the most that a 2 by 3 input can
             // reflect. Only input codes appear, never a zero point.
             s::MirrorPadOptionsT o;
             o.mode = s::MirrorPadMode_REFLECT;
             b.op(s::BuiltinOperator_MIRROR_PAD, {x, b.ints("paddings", {2, 2}, {1, 1, 0, 2})}, {y}, options(o));
         }},
        {"int8 gather_nd",
         {2, 2},
         {2, 2},
         [](cModelBuilder& b, int x, int y) {
             // Each index has one coordinate and so picks a whole row: 1 2 / 3 4 becomes 3 4 / 1
             // 2.
             b.op(s::BuiltinOperator_GATHER_ND, {x, b.ints("indices", {2, 1}, {1, 0})}, {y});
         }},
        {"int8 broadcast_to",
         {3},
         {2, 3},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_BROADCAST_TO, {x, b.ints("shape", {2}, {2, 3})}, {y});
             // Applies to the operator code added last, so it has to follow the call of op.
             b.model().operator_codes.back()->version = 2;
         }},
        {"int8 reverse_v2",
         {2, 3},
         {2, 3},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_REVERSE_V2, {x, b.ints("axis", {1}, {1})}, {y});
         }},
        {"int8 pad",
         {2, 3},
         {3, 4},
         [](cModelBuilder& b, int x, int y) {
             // One row before and one column after make 12 elements of 6, and the other 6 are
             // padding.
             b.op(s::BuiltinOperator_PAD, {x, b.ints("paddings", {2, 2}, {1, 0, 0, 1})}, {y});
         }},
        {"int8 tile",
         {2},
         {4},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_TILE, {x, b.ints("multiples", {1}, {2})}, {y});
         }},
        {"int8 transpose",
         {2, 3},
         {3, 2},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_TRANSPOSE, {x, b.ints("perm", {2}, {1, 0})}, {y});
         }},
        {"int8 gather",
         {3, 2},
         {2, 2},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_GATHER, {x, b.ints("indices", {2}, {2, 0})}, {y});
         }},
        {"int8 slice",
         {2, 3},
         {1, 2},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_SLICE, {x, b.ints("begin", {2}, {1, 1}), b.ints("size", {2}, {1, 2})}, {y});
         }},
        {"int8 strided_slice",
         {5},
         {2},
         [](cModelBuilder& b, int x, int y) {
             // The end is exclusive: elements 1 and 3 are taken, which hold codes 2 and 4 in the
             // test below.
             b.op(s::BuiltinOperator_STRIDED_SLICE,
                  {x, b.ints("begin", {1}, {1}), b.ints("end", {1}, {5}), b.ints("strides", {1}, {2})}, {y});
         }},
        {"int8 reshape",
         {2, 3},
         {3, 2},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_RESHAPE, {x, b.ints("shape", {2}, {3, 2})}, {y});
         }},
        {"int8 resize_nearest_neighbor",
         {1, 2, 2, 1},
         {1, 3, 3, 1},
         [](cModelBuilder& b, int x, int y) {
             s::ResizeNearestNeighborOptionsT o;
             b.op(s::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, {x, b.ints("size", {2}, {3, 3})}, {y}, options(o));
         }},
        {"int8 resize_bilinear",
         {1, 2, 2, 1},
         {1, 3, 3, 1},
         [](cModelBuilder& b, int x, int y) {
             // Both flags keep their default of false. The one blending operator in this list: its
             // results lie between the smallest and largest input code, so it cannot produce the
             // input's zero point by itself.
             s::ResizeBilinearOptionsT o;
             b.op(s::BuiltinOperator_RESIZE_BILINEAR, {x, b.ints("size", {2}, {3, 3})}, {y}, options(o));
         }},
        {"int8 split",
         {2},
         {2},
         [](cModelBuilder& b, int x, int y) {
             // The axis is a scalar and comes before the data; with a single split the output is
             // the whole input.
             s::SplitOptionsT o;
             o.num_splits = 1;
             b.op(s::BuiltinOperator_SPLIT, {b.ints("axis", {}, {0}), x}, {y}, options(o));
         }},
        {"int8 squeeze",
         {1, 2},
         {2},
         [](cModelBuilder& b, int x, int y) { b.op(s::BuiltinOperator_SQUEEZE, {x}, {y}); }},
        {"int8 minimum",
         {2, 2},
         {2, 2},
         [](cModelBuilder& b, int x, int y) {
             // The same tensor on both sides makes the result equal to the input, so the expected
             // codes are a plain copy.
             b.op(s::BuiltinOperator_MINIMUM, {x, x}, {y});
         }},
        {"int8 maximum",
         {2, 2},
         {2, 2},
         [](cModelBuilder& b, int x, int y) {
             b.op(s::BuiltinOperator_MAXIMUM, {x, x}, {y});
         }},
    };
    return moves;
}

// Runs each move twice, first with the input's quantisation on the output and then with another
// one. The first result, with its padding translated, is what the second must give.
TEST(TfliteQuantizedImage, MovesKeepCodesUnderAnOutputQuantisationOfTheirOwn)
{
    const cQ in{0.1f, -3}, other{0.2f, 5};
    const auto model = [&](const cQuantisedMove& m, cQ out) {
        cModelBuilder b;
        const int x = qTensor(b, "x", m.in, in);
        const int y = qTensor(b, "y", m.out, out);
        m.op(b, x, y);
        b.io({x}, {y});
        return b.finish();
    };
    for (const cQuantisedMove& m : quantisedMoves()) {
        SCOPED_TRACE(m.label);
        // No input code is the input's zero point, so padding shows where the output's zero point must stand.
        std::vector<int8_t> codes(
            static_cast<size_t>(std::accumulate(m.in.begin(), m.in.end(), 1, std::multiplies<>())));
        // Codes run from 1 up to at most 6, so -3 can only come from padding. Code 5, the other
        // zero point, may occur as data, which does no harm because codes are replaced in one
        // direction only.
        std::iota(codes.begin(), codes.end(), int8_t{1});
        std::vector<int8_t> want = runRecorded(model(m, in), {codes}, m.label);
        // For the pad case the first run gives -3 -3 -3 -3 / 1 2 3 -3 / 4 5 6 -3, and this turns
        // it into 5 5 5 5 / 1 2 3 5 / 4 5 6 5.
        for (int8_t& code : want)
            code = static_cast<int8_t>(code == in.zero ? other.zero : code);
        expectCodes(runRecorded(model(m, other), {codes}, std::string(m.label) + ", other output quantisation"), want);
    }
}
} // namespace
