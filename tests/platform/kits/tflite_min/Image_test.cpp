// RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR: every combination of align_corners and half_pixel_centers,
// upsampling and downsampling, against references of where each output pixel samples the input; nearest neighbour
// over each element type it copies.

#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <gtest/gtest.h>

namespace {
using namespace TinyTfliteTyped;

// One resize to build, run and check. resizeModel and resizeReference both read in[0] to in[3], so
// a case that reaches them must hold four dimensions. The two flags come last with defaults, so a
// case that needs neither can leave them out.
struct cResizeCase
{
    std::string label;
    bool bilinear;
    tfs::TensorType type;
    std::vector<int> in; // [n, h, w, c]
    int height, width;
    bool alignCorners = false, halfPixelCenters = false;
};

// The size a constant, or a graph input (computed) when none is given.
tBytes resizeModel(const cResizeCase& c, std::vector<int32_t> size)
{
    cModelBuilder b;
    const int x = b.tensor("x", c.type, c.in);
    // With no size given, the size becomes a graph input of two int32. Otherwise the constant
    // takes as many entries as the caller passes, which lets the refusal test hand over three. It
    // need not agree with height and width, which only shape the declared output.
    const int s = size.empty() ? b.tensor("size", I32, {2}) : b.ints("size", {static_cast<int>(size.size())}, size);
    const int y = b.tensor("y", c.type, {c.in[0], c.height, c.width, c.in[3]});
    if (c.bilinear) {
        tfs::ResizeBilinearOptionsT o;
        o.align_corners = c.alignCorners;
        o.half_pixel_centers = c.halfPixelCenters;
        b.op(tfs::BuiltinOperator_RESIZE_BILINEAR, {x, s}, {y}, std::make_unique<tfs::ResizeBilinearOptionsT>(o));
    } else {
        tfs::ResizeNearestNeighborOptionsT o;
        o.align_corners = c.alignCorners;
        o.half_pixel_centers = c.halfPixelCenters;
        b.op(tfs::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, {x, s}, {y},
             std::make_unique<tfs::ResizeNearestNeighborOptionsT>(o));
    }
    // The image is input 0 and a computed size is input 1. runResize writes to them by these
    // positions.
    b.io(size.empty() ? std::vector<int>{x, s} : std::vector<int>{x}, {y});
    return b.finish();
}

// Where output pixel i samples an axis of `in` pixels resized to `out`, in double precision.
double samplePoint(const cResizeCase& c, int i, int in, int out)
{
    // Aligned corners map the last output pixel onto the last input pixel: 3 pixels to 5 gives 2 /
    // 4 = 0.5, so output 4 samples 2. With a single output pixel out - 1 is 0, so the plain ratio
    // is used instead.
    const double scale = c.alignCorners && out > 1 ? double(in - 1) / (out - 1) : double(in) / out;
    // Bilinear takes 0.5 off because pixel centres count as whole positions there. Nearest keeps
    // the centre, as its floor already names the pixel that holds it: from 5 to 4, output 3 is at
    // 3.5 * 1.25 = 4.375, pixel 4. The result may lie outside the image, so the callers clamp it.
    return c.halfPixelCenters ? (i + 0.5) * scale - (c.bilinear ? 0.5 : 0.0) : i * scale;
}

int nearestIndex(const cResizeCase& c, int i, int in, int out)
{
    const double at = samplePoint(c, i, in, out);
    // Aligned positions round halves up and the others round down. Aligned 3 to 5 samples 0, 0.5,
    // 1, 1.5, 2 and so takes pixels 0, 1, 1, 2, 2.
    const int index = static_cast<int>(c.alignCorners ? std::round(at) : std::floor(at));
    // Both flags together can step past the end: from 3 to 2 pixels, output 1 would be at 1.5 * 2
    // = 3, which is held at 2.
    return std::clamp(index, 0, in - 1);
}

// Builds the expected output in the order batch, row, column, channel, the flat order of the
// tensor, so runResize can compare the two element by element.
std::vector<double> resizeReference(const cResizeCase& c, const std::vector<double>& x)
{
    const int h = c.in[1], w = c.in[2], ch = c.in[3];
    const auto value = [&](int n, int y, int xx, int k) {
        return x[static_cast<size_t>(((n * h + y) * w + xx) * ch + k)];
    };
    std::vector<double> out;
    for (int n = 0; n < c.in[0]; ++n)
        for (int oy = 0; oy < c.height; ++oy)
            for (int ox = 0; ox < c.width; ++ox)
                for (int k = 0; k < ch; ++k) {
                    if (!c.bilinear) {
                        out.push_back(value(n, nearestIndex(c, oy, h, c.height), nearestIndex(c, ox, w, c.width), k));
                        continue;
                    }
                    // Outside the first and last centres the nearest pixel holds; between them, linear in each axis.
                    const double py = std::clamp(samplePoint(c, oy, h, c.height), 0.0, double(h - 1));
                    const double px = std::clamp(samplePoint(c, ox, w, c.width), 0.0, double(w - 1));
                    // The clamp above leaves no negative position, so the cast rounds down as a
                    // floor would. For -0.3 without the clamp it would give 0 with a negative
                    // weight.
                    const int y0 = static_cast<int>(py), x0 = static_cast<int>(px);
                    // On the last row or column the neighbour is the pixel itself. Its weight is 0
                    // there, so this only keeps the index inside the image.
                    const int y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
                    const double fy = py - y0, fx = px - x0;
                    // Blends along x in both rows, then between the rows. With 3 rows aligned to
                    // 7, output row 1 is at 1/3, so row 0 weighs 2/3 and row 1 weighs 1/3.
                    out.push_back((value(n, y0, x0, k) * (1 - fx) + value(n, y0, x1, k) * fx) * (1 - fy) +
                                  (value(n, y1, x0, k) * (1 - fx) + value(n, y1, x1, k) * fx) * fy);
                }
    return out;
}

// computed: the size is a graph input, so the output is sized during Invoke.
void runResize(const cResizeCase& c, bool computed = false)
{
    SCOPED_TRACE(c.label);
    cCollectingReporter reporter;
    auto loaded =
        load(resizeModel(c, computed ? std::vector<int32_t>{} : std::vector<int32_t>{c.height, c.width}), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    // The size has to be in place before Invoke, and its storage is only there to write once
    // AllocateTensors has succeeded.
    if (computed) {
        interpreter.typed_input_tensor<int32_t>(1)[0] = c.height;
        interpreter.typed_input_tensor<int32_t>(1)[1] = c.width;
    }
    TfLiteTensor* in = interpreter.input_tensor(0);
    const size_t count = in->bytes / tflite::elementSize(in->type);
    std::vector<double> x(count);
    // 37 and 251 share no factor, so the first 251 integer values are all different and a pixel
    // taken from the wrong place shows up as a wrong value. Signed types are shifted by 120 to
    // cover negative values too.
    for (size_t i = 0; i < count; ++i)
        x[i] =
            c.type == F ? 1.9 * std::sin(0.9 + 1.37 * double(i)) : double(int(i * 37 % 251) - (c.type == U8 ? 0 : 120));
    byType(c.type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t i = 0; i < count; ++i) {
            typedData<T>(in)[i] = static_cast<T>(x[i]);
            // Reads the stored value back, so that the reference starts from what the kernel sees:
            // for float32 the sine has been rounded by the store.
            x[i] = static_cast<double>(typedData<T>(in)[i]);
        }
    });
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    recordCase(*loaded, c.label);
    const TfLiteTensor* out = interpreter.output_tensor(0);
    EXPECT_EQ(std::vector<int>(out->dims->data, out->dims->data + out->dims->size),
              (std::vector<int>{c.in[0], c.height, c.width, c.in[3]}));
    const auto want = resizeReference(c, x);
    // An assertion that stops here, since the loop below reads want.size() elements from the
    // output.
    ASSERT_EQ(out->bytes, want.size() * tflite::elementSize(out->type));
    byType(c.type, [&](auto zero) {
        using T = decltype(zero);
        for (size_t k = 0; k < want.size(); ++k) {
            const double got = static_cast<double>(typedData<T>(const_cast<TfLiteTensor*>(out))[k]);
            // The float32 output is held against a double reference, so it gets a relative
            // tolerance of 1e-5, absolute for values below 1. The integer cases are all nearest
            // neighbour, which copies pixels, and must match exactly.
            if (c.type == F)
                EXPECT_NEAR(got, want[k], 1e-5 * std::max(1.0, std::fabs(want[k]))) << "element " << k;
            else
                EXPECT_EQ(got, want[k]) << "element " << k;
        }
    });
}

// Gives the same float32 resize under each corner rule by itself. Both rules at once are left out,
// because bilinear refuses that pair; nearest has a case of its own for it.
std::vector<cResizeCase> modeCases(bool bilinear, const std::vector<int>& in, int height, int width)
{
    const std::string kind = bilinear ? "bilinear " : "nearest ";
    const std::string size = std::to_string(in[1]) + "x" + std::to_string(in[2]) + " to " + std::to_string(height) +
                             "x" + std::to_string(width);
    return {
        {kind + size, bilinear, F, in, height, width, false, false},
        {kind + size + ", corners aligned", bilinear, F, in, height, width, true, false},
        {kind + size + ", half-pixel centres", bilinear, F, in, height, width, false, true},
    };
}

TEST(TfliteImage, ResizesSampleWhereTheirOptionsSay)
{
    std::vector<cResizeCase> cases;
    for (const bool bilinear : {true, false}) {
        for (const auto& c : modeCases(bilinear, {1, 3, 4, 2}, 7, 9)) // up, by factors that are not whole
            cases.push_back(c);
        for (const auto& c : modeCases(bilinear, {2, 5, 6, 1}, 3, 2)) // down, two images
            cases.push_back(c);
        // The single pixel samples 0 with aligned corners. With half-pixel centres bilinear
        // samples 0.5 * 4 - 0.5 = 1.5, the mean of pixels 1 and 2 on each axis, and nearest takes
        // pixel 2.
        for (const auto& c : modeCases(bilinear, {1, 4, 4, 3}, 1, 1)) // to one pixel: aligned corners divide by 0
            cases.push_back(c);
        for (const auto& c : modeCases(bilinear, {1, 1, 3, 1}, 4, 6)) // one row stretched
            cases.push_back(c);
    }
    cases.push_back({"nearest uint8, corners aligned", false, U8, {1, 3, 3, 2}, 5, 4, true, false});
    cases.push_back({"nearest int8, half-pixel centres", false, I8, {1, 3, 5, 1}, 4, 8, false, true});
    cases.push_back({"nearest int16", false, I16, {1, 4, 2, 3}, 3, 5, false, false});
    cases.push_back({"nearest int32", false, I32, {1, 3, 3, 1}, 5, 4, false, false});
    // Rounded aligned positions, then kept inside the image.
    cases.push_back({"nearest, both corner rules", false, F, {1, 3, 3, 1}, 5, 4, true, true});
    for (const cResizeCase& c : cases)
        runResize(c);
}

// A size the graph computes sizes the output during Invoke; sizes below 1 fail that Invoke, and the next run with
// a good size works.
TEST(TfliteImage, ResizesTakeASizeTheGraphComputes)
{
    std::vector<cResizeCase> cases = modeCases(true, {1, 3, 4, 2}, 7, 9);
    for (const auto& c : modeCases(false, {2, 5, 6, 1}, 3, 2))
        cases.push_back(c);
    cases.push_back({"nearest int8, half-pixel centres", false, I8, {1, 3, 5, 1}, 4, 8, false, true});
    for (cResizeCase c : cases) {
        c.label += ", computed";
        runResize(c, true);
    }
    for (const bool bilinear : {true, false}) {
        const std::string reason =
            std::string(bilinear ? "RESIZE_BILINEAR" : "RESIZE_NEAREST_NEIGHBOR") + ": the size must be positive";
        // The size is graph input 1. The declared 1 by 1 output is only a placeholder, as the good
        // size {3, 5} must give the shape {1, 3, 5, 1}.
        expectValuesCheckedWhenRun(resizeModel({"", bilinear, F, {1, 2, 2, 1}, 1, 1}, {}), 1,
                                   {{{0, 3}, reason}, {{3, -2}, reason}, {{-2147483647 - 1, 1}, reason}}, {3, 5},
                                   {1, 3, 5, 1});
    }
}

TEST(TfliteImage, ResizesRefuseWhatTheyCannotSample)
{
    struct cBad
    {
        std::string label;
        cResizeCase c;
        // Kept apart from the case, so the size constant can be bad while the declared output
        // stays positive: a height of 0 goes with a declared height of 1.
        std::vector<int32_t> size;
    };
    const cBad cases[] = {
        {"both corner rules", {"", true, F, {1, 2, 2, 1}, 3, 3, true, true}, {3, 3}},
        {"a zero height", {"", true, F, {1, 2, 2, 1}, 1, 3}, {0, 3}},
        {"a negative width", {"", false, F, {1, 2, 2, 1}, 3, 1}, {3, -2}},
        {"three sizes", {"", true, F, {1, 2, 2, 1}, 3, 3}, {3, 3, 3}},
        {"an image of rank 3", {"", true, F, {2, 2, 1}, 3, 3}, {3, 3}},
        {"bilinear int32", {"", true, I32, {1, 2, 2, 1}, 3, 3}, {3, 3}},
        {"nearest bool", {"", false, B, {1, 2, 2, 1}, 3, 3}, {3, 3}},
        {"an empty image to fill", {"", true, F, {1, 0, 2, 1}, 3, 3}, {3, 3}},
    };
    for (const cBad& bad : cases) {
        SCOPED_TRACE(bad.label);
        cResizeCase c = bad.c;
        // resizeModel reads in[3], which a shape of rank 3 does not have, so the model is first
        // built with a valid shape.
        if (c.in.size() != 4)
            c.in = {1, 2, 2, 1}; // the output tensor's declared shape; the input below replaces it
        tBytes model = resizeModel(c, bad.size);
        // Unpacks the finished model, puts the bad shape on tensor 0, the image that resizeModel
        // adds first, and packs it again.
        if (bad.c.in.size() != 4) {
            tfs::ModelT m;
            tfs::GetModel(model.data())->UnPackTo(&m);
            m.subgraphs[0]->tensors[0]->shape = bad.c.in;
            model = cModelBuilder::pack(m);
        }
        TinyTfliteTyped::expectModelRefused(model);
    }
}
} // namespace
