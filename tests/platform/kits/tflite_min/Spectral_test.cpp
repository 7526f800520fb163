// RFFT2D against the direct transform (KernelCases.h).

#include "tests/platform/kits/tflite_min/KernelRunners.h"
#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <gtest/gtest.h>

namespace {
using namespace WindowRuns;

TEST(TfliteSpectral, SpectraMatchTheDirectTransform)
{
    expectCases(spectrumCases(), spectrumModel, spectrumShape, spectrumReference);
}

// fft_length computed by the graph sizes the spectrum during Invoke; lengths that are no powers of two, too long
// or too large for the output fail that Invoke, and the next good ones run.
TEST(TfliteSpectral, LengthsTheGraphComputesSizeTheSpectrumDuringInvoke)
{
    for (const cSpectrumCase& c : spectrumCases()) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<cLoaded> loaded;
        const auto x = run(computedByTheGraph(spectrumModel(c), "fft_length"), loaded);
        ASSERT_NE(loaded->interpreter, nullptr);
        // Not "computed": the current runtime gets these right, sized during the run or not.
        recordCase(*loaded, std::string(c.label) + ", fft_length computed");
        EXPECT_EQ(shapeOf(loaded->interpreter->output_tensor(0)), spectrumShape(c));
        expectOutput(*loaded->interpreter, spectrumReference(c, x));
    }
    cModelBuilder b;
    const int x = b.tensor("x", fb::TensorType_FLOAT32, {3, 5});
    const int lengths = b.tensor("fft_length", fb::TensorType_INT32, {2});
    const int spectrum = b.tensor("spectrum", fb::TensorType_COMPLEX64, {1, 1});
    b.op(fb::BuiltinOperator_RFFT2D, {x, lengths}, {spectrum}, options(fb::Rfft2dOptionsT{}));
    b.io({x, lengths}, {spectrum});
    const std::string notPowers = "RFFT2D: an int32 fft_length of two powers of two expected";
    TinyTfliteTyped::expectValuesCheckedWhenRun(b.finish(), 1,
                                                {{{4, 6}, notPowers},
                                                 {{0, 8}, notPowers},
                                                 {{-4, 8}, notPowers},
                                                 {{4, 1 << 21}, notPowers},
                                                 {{1 << 20, 1 << 20}, "RFFT2D: output too large"}},
                                                {2, 8}, {2, 5});
}
} // namespace
