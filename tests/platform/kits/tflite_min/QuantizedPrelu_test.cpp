// int8 PRELU against the reference integer arithmetic written again in 64 bits (QuantizedReference.h): every input
// code against slopes of both signs, broadcast as the float form broadcasts them; and the quantisations refused.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"

#include <functional>
#include <numeric>

#include <gtest/gtest.h>

namespace QuantizedPreluTest {
using namespace QuantizedModels;

struct cPreluCase
{
    std::string label;
    std::vector<int> inputShape, slopeShape;
    cQ in, slope, out;
};

// The slope codes: both signs, the extremes and the zero point.
std::vector<int8_t> slopeCodes(size_t n)
{
    const int8_t pattern[] = {-128, 127, 0, -3, 40, -77, 5, 1};
    std::vector<int8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = pattern[i % std::size(pattern)];
    return v;
}

size_t count(const std::vector<int>& shape)
{
    return static_cast<size_t>(std::accumulate(shape.begin(), shape.end(), 1, std::multiplies<>()));
}

// change(builder, x, alpha, y) edits the model before it is packed.
using tChange = std::function<void(cModelBuilder&, int, int, int)>;

tBytes preluModel(const cPreluCase& c, const std::vector<int8_t>& slopes, const tChange& change = {})
{
    cModelBuilder b;
    const int x = qTensor(b, "x", c.inputShape, c.in);
    const int alpha = b.values("alpha", kInt8, c.slopeShape, slopes);
    b.quantise(alpha, {c.slope.scale}, {c.slope.zero});
    const int y = qTensor(b, "y", c.inputShape, c.out);
    b.op(s::BuiltinOperator_PRELU, {x, alpha}, {y});
    b.io({x}, {y});
    if (change)
        change(b, x, alpha, y);
    return b.finish();
}

// The slope of element i: the slopes' dimensions meet the input's last ones, a dimension of 1 repeating.
size_t slopeAt(size_t i, const cPreluCase& c)
{
    size_t at = 0, stride = 1;
    const size_t lead = c.inputShape.size() - c.slopeShape.size();
    for (size_t d = c.inputShape.size(); d-- > lead;) {
        const auto extent = static_cast<size_t>(c.inputShape[d]);
        const auto slopeExtent = static_cast<size_t>(c.slopeShape[d - lead]);
        if (slopeExtent != 1)
            at += (i % extent) * stride;
        stride *= slopeExtent;
        i /= extent;
    }
    return at;
}

// The identity side scales by input / output scale, the slope side by input x slope / output scale, both ratios
// formed in float.
int8_t refPrelu(int8_t x, int8_t a, const cPreluCase& c)
{
    const int64_t centred = x - c.in.zero;
    const int64_t scaled = centred >= 0
                               ? refScale(centred, refMultiplier(static_cast<double>(c.in.scale / c.out.scale)))
                               : refScale(centred * (a - c.slope.zero),
                                          refMultiplier(static_cast<double>(c.in.scale * c.slope.scale / c.out.scale)));
    return static_cast<int8_t>(std::clamp<int64_t>(scaled + c.out.zero, -128, 127));
}

TEST(TfliteQuantizedPrelu, MatchesTheReferenceArithmeticForEveryCode)
{
    const cPreluCase cases[] = {
        {"int8 prelu, a slope per channel", {2, 4, 32}, {32}, {0.05f, 3}, {0.01f, -5}, {0.04f, -10}},
        {"int8 prelu, slopes of the input's shape", {4, 64}, {4, 64}, {0.1f, -20}, {0.02f, 7}, {0.1f, 0}},
        {"int8 prelu, one slope", {256}, {1}, {0.05f, 0}, {0.004f, -128}, {0.05f, 0}},
        {"int8 prelu, slopes of a lower rank over the middle axis",
         {4, 8, 8},
         {8, 1},
         {0.02f, 10},
         {0.5f, 2},
         {0.3f, 4}},
        // Outputs past both ends of the codes: a fine output scale and steep slopes.
        {"int8 prelu, saturating", {2, 128}, {128}, {0.2f, -1}, {0.25f, 0}, {0.01f, 20}},
    };
    for (const cPreluCase& c : cases) {
        SCOPED_TRACE(c.label);
        const size_t n = count(c.inputShape);
        std::vector<int8_t> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = static_cast<int8_t>(static_cast<int>((i * 37) % 256) - 128);
        const auto slopes = slopeCodes(count(c.slopeShape));
        const auto got = runRecorded(preluModel(c, slopes), {x}, c.label);
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(int{got[i]}, int{refPrelu(x[i], slopes[slopeAt(i, c)], c)}) << "element " << i;
    }
}

TEST(TfliteQuantizedPrelu, QuantisationsTheKernelCannotComputeAreRefused)
{
    const cPreluCase base{"", {2, 4}, {4}, {0.05f, 3}, {0.01f, -5}, {0.04f, -10}};
    const auto slopes = slopeCodes(4);
    const auto mutated = [&](const tChange& change) { return preluModel(base, slopes, change); };
    const std::pair<const char*, tBytes> cases[] = {
        {"slopes of a scale per channel", mutated([](cModelBuilder& b, int, int alpha, int) {
             b.quantise(alpha, {0.01f, 0.02f, 0.01f, 0.03f}, {0, 0, 0, 0}, 0);
         })},
        {"unquantised slopes", mutated([](cModelBuilder& b, int, int alpha, int) {
             b.graph().tensors[static_cast<size_t>(alpha)]->quantization.reset();
         })},
        {"float32 slopes on an int8 input", mutated([](cModelBuilder& b, int, int alpha, int) {
             auto& t = *b.graph().tensors[static_cast<size_t>(alpha)];
             t.type = kFloat;
             b.model().buffers[t.buffer]->data.resize(4 * sizeof(float));
         })},
        {"a float32 output",
         mutated([](cModelBuilder& b, int, int, int y) { b.graph().tensors[static_cast<size_t>(y)]->type = kFloat; })},
        {"an identity multiplier of 2^30 and more",
         mutated([](cModelBuilder& b, int x, int, int) { b.quantise(x, {1e8f}, {0}); })},
        {"a slope multiplier of 2^30 and more",
         mutated([](cModelBuilder& b, int, int alpha, int) { b.quantise(alpha, {1e9f}, {0}); })},
        {"slopes that widen the input", mutated([](cModelBuilder& b, int, int alpha, int) {
             auto& t = *b.graph().tensors[static_cast<size_t>(alpha)];
             t.shape = {3, 1, 4};
             b.model().buffers[t.buffer]->data.resize(12);
         })},
    };
    for (const auto& [label, model] : cases) {
        SCOPED_TRACE(label);
        expectRefusedAtAllocation(model, "PRELU");
    }
}
} // namespace QuantizedPreluTest
