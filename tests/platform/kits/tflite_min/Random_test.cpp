// RANDOM_UNIFORM and RANDOM_STANDARD_NORMAL against a reference of TensorFlow's generator written here from its
// published definition (Philox-4x32-10: Salmon et al., "Parallel random numbers: as easy as 1, 2, 3"), and its
// position from one Invoke to the next; MULTINOMIAL by the frequencies of its draws and by sequences the runtime
// gave.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
using namespace TinyTfliteTyped;

// The generator as the paper defines it: ten rounds of two multiplications, the key raised by the Weyl constants.
struct cReferencePhilox
{
    // Words 0 and 1 start at zero and count blocks; words 2 and 3 hold the second seed, so two
    // second seeds start at different places under one key.
    std::array<uint32_t, 4> counter;
    // Only read after construction: operator() raises a copy, so the next block starts from the
    // same key.
    std::array<uint32_t, 2> key;

    // Each seed as the runtime keeps it: its low 32 bits read as signed, then widened.
    cReferencePhilox(int64_t seed, int64_t seed2)
        : counter{0, 0, uint32_t(seed2), (seed2 & 0x80000000) != 0 ? 0xffffffffu : 0u}, key{uint32_t(seed),
                                                                                            (seed & 0x80000000) != 0
                                                                                                ? 0xffffffffu
                                                                                                : 0u}
    {}

    std::array<uint32_t, 4> operator()()
    {
        // The rounds work on copies, since counter must still hold this block's position when it
        // is stepped below.
        auto x = counter;
        auto k = key;
        for (int r = 0; r < 10; ++r) {
            // The ull constants make both products 64 bits wide. The next line needs the high and
            // the low half of each, and a 32-bit product would lose the high one.
            const uint64_t a = 0xD2511F53ull * x[0], b = 0xCD9E8D57ull * x[2];
            // The right side is built in full from the old x before it is assigned, so no word
            // sees a half-updated block.
            x = {uint32_t(b >> 32) ^ x[1] ^ k[0], uint32_t(b), uint32_t(a >> 32) ^ x[3] ^ k[1], uint32_t(a)};
            // Raised after the round, so round 0 uses the seeds themselves and the tenth raise
            // goes unused. The sums wrap modulo 2^32, as the definition wants.
            k = {k[0] + 0x9E3779B9u, k[1] + 0xBB67AE85u};
        }
        // The counter as one 128-bit number.
        for (uint32_t& word : counter)
            if (++word != 0)
                break;
        return x;
    }
};

double uniformOf(uint32_t x)
{
    // Takes the low 23 bits, the width of a float's mantissa, so the result lies in [0, 1) and is
    // exact: 0x400000 gives 0.5, and 0xffc00000 gives 0.5 as well because the top nine bits are
    // dropped.
    return double(x & 0x7fffffu) / double(1u << 23);
}

// count values of the generator through a transform of each block of four; a partial last block is cut.
std::vector<double> referenceValues(cReferencePhilox& g, size_t count, bool normal)
{
    // The generator comes by reference, so a second call goes on after the last block this one
    // drew. What is cut from a partial block is lost: a count of 5 draws two blocks and drops
    // three values, and the next call starts with the third block. A count of 0 draws nothing.
    std::vector<double> out;
    while (out.size() < count) {
        const auto b = g();
        // Words are taken in pairs because the normal transform turns two uniforms into two
        // normals; either way a block gives four values.
        for (size_t i = 0; i < 4; i += 2) {
            if (!normal) {
                out.push_back(uniformOf(b[i]));
                out.push_back(uniformOf(b[i + 1]));
                continue;
            }
            // The Box-Muller transform. A uniform of exactly 0 would make the logarithm infinite,
            // so u1 is held at 1e-7 or more, which bounds the results at about 5.68 in size. The
            // sine goes out before the cosine; swapping them would swap neighbouring values.
            const double u1 = std::max(uniformOf(b[i]), 1e-7), angle = 2 * M_PI * uniformOf(b[i + 1]);
            out.push_back(std::sin(angle) * std::sqrt(-2 * std::log(u1)));
            out.push_back(std::cos(angle) * std::sqrt(-2 * std::log(u1)));
        }
    }
    // The loop leaves a multiple of four values, at most three more than asked for.
    out.resize(count);
    return out;
}

// Builds a graph of one operator with no inputs: the shape is a constant holding the same
// dimensions the output is declared with. The tests find that tensor again by its name, "shape".
tBytes randomModel(tfs::BuiltinOperator code, std::vector<int32_t> shape, int64_t seed, int64_t seed2)
{
    cModelBuilder b;
    const int s = b.ints("shape", {static_cast<int>(shape.size())}, shape);
    const int y = b.tensor("y", F, shape);
    tfs::RandomOptionsT o;
    o.seed = seed;
    o.seed2 = seed2;
    b.op(code, {s}, {y}, std::make_unique<tfs::RandomOptionsT>(o));
    b.io({}, {y});
    return b.finish();
}

void expectValues(const TfLiteTensor* t, const std::vector<double>& want)
{
    // Checked first so that the loop cannot read past the tensor. A failure leaves this helper,
    // not the test that called it.
    ASSERT_EQ(t->bytes, want.size() * sizeof(float));
    // The tolerance is absolute up to 1 and relative above it: 1e-5 for a wanted 0.3, 4e-5 for a
    // wanted -4.
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(t->data.f[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << "element " << i;
}

TEST(TfliteRandom, UniformAndNormalFollowTheGeneratorOfTheirSeeds)
{
    struct cRandom
    {
        const char* label;
        bool normal;
        std::vector<int32_t> shape;
        int64_t seed, seed2;
    };
    // The element counts 6, 5 and 7 end in a partial block, 4 and 12 in a whole one. The wide
    // second seed has the low half 0x87654321, whose bit 31 is set, so the upper word must be
    // 0xffffffff and not 0x12345678; the first seed 123456789012345 (low half 0x860ddf79) tests
    // the same for the key.
    const cRandom cases[] = {
        {"uniform, seed only", false, {2, 3}, 7, 0},
        // Beyond 32 bits only the low ones count.
        {"uniform, both seeds, a partial last block", false, {5}, 123456789012345, -42},
        {"uniform, a wide second seed", false, {4}, 5, 0x1234567887654321},
        {"normal, seed2 only", true, {3, 2, 2}, 0, 87654321},
        {"normal, a partial last block", true, {7}, -1, 3},
    };
    // A shape the graph computes is read again during every Invoke; the generator still goes on.
    for (const bool computed : {false, true})
        for (const cRandom& c : cases) {
            const std::string label = std::string(c.label) + (computed ? ", computed" : "");
            SCOPED_TRACE(label);
            cCollectingReporter reporter;
            const tBytes model = randomModel(c.normal ? tfs::BuiltinOperator_RANDOM_STANDARD_NORMAL
                                                      : tfs::BuiltinOperator_RANDOM_UNIFORM,
                                             c.shape, c.seed, c.seed2);
            auto loaded = load(computed ? computedByTheGraph(model, "shape") : model, &reporter);
            // Stops here on a failed load, before the interpreter is dereferenced.
            ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
            tflite::Interpreter& interpreter = *loaded->interpreter;
            ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
            // Placed between the first and the second Invoke, because it writes out the output
            // tensors as they stand and the next run overwrites them.
            recordCase(*loaded, label);
            const size_t count = interpreter.output_tensor(0)->bytes / sizeof(float);
            // One generator serves both expectations below, so its position carries over as the
            // kernel's must.
            cReferencePhilox g(c.seed, c.seed2);
            expectValues(interpreter.output_tensor(0), referenceValues(g, count, c.normal));
            // The next Invoke goes on from the next block; allocation starts the sequence again.
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            // With six elements the first Invoke used blocks 0 and 1, so this one must start at
            // block 2 and not with the two values left over from block 1.
            expectValues(interpreter.output_tensor(0), referenceValues(g, count, c.normal));
            ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
            // A fresh reference, since g already stands two runs further on.
            cReferencePhilox again(c.seed, c.seed2);
            expectValues(interpreter.output_tensor(0), referenceValues(again, count, c.normal));
        }
}

TEST(TfliteRandom, UnseededGeneratorsDiffer)
{
    // Both seeds zero ask for a generator without a fixed seed. Eight values of 23 random bits
    // make an accidental match a matter of 1 in 2^184.
    const tBytes model = randomModel(tfs::BuiltinOperator_RANDOM_UNIFORM, {8}, 0, 0);
    std::vector<std::vector<float>> runs;
    for (int i = 0; i < 2; ++i) {
        // Loaded anew each time, so the comparison is between the first runs of two interpreters.
        // Two runs of one interpreter would differ even with a fixed seed.
        auto loaded = load(model, nullptr);
        ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk);
        ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk);
        const float* y = loaded->interpreter->output_tensor(0)->data.f;
        // Copied out, because y points into an interpreter that goes out of scope with this turn
        // of the loop.
        runs.emplace_back(y, y + 8);
    }
    EXPECT_NE(runs[0], runs[1]);
}

// The arguments go into the model unchecked, so the refusal test can also build broken ones with
// it: a negative count, a float output, logits of rank 1. The output is declared as one row of
// samples per row of logits.
tBytes multinomialModel(const std::vector<int>& logitsShape, int samples, tfs::TensorType outType, int64_t seed,
                        int64_t seed2)
{
    cModelBuilder b;
    const int x = b.tensor("logits", F, logitsShape);
    // An empty dimension list makes the count a scalar. Its name is how a test later has the graph
    // compute it instead.
    const int n = b.ints("samples", {}, {samples});
    const int y = b.tensor("y", outType, {logitsShape[0], samples});
    tfs::RandomOptionsT o;
    o.seed = seed;
    o.seed2 = seed2;
    b.op(tfs::BuiltinOperator_MULTINOMIAL, {x, n}, {y}, std::make_unique<tfs::RandomOptionsT>(o));
    b.io({x}, {y});
    return b.finish();
}

// The draws of many samples follow the softmax of their row.
TEST(TfliteMultinomial, DrawsFollowTheSoftmaxOfEachRow)
{
    // At 20000 draws a frequency has a standard deviation of at most sqrt(0.25 / 20000), about
    // 0.0035, so the bound of 0.015 below is more than four of them. The seeds are fixed, so the
    // outcome does not change from run to run.
    const int samples = 20000;
    const float never = -std::numeric_limits<float>::infinity();
    // Three rows of three classes. The first gives about 0.245, 0.665 and 0.090; the second 0.731,
    // 0.269 and 0, with logits whose plain exponentials overflow even a double; the third 0.5, 0
    // and 0.5, with the impossible class in the middle.
    const std::vector<float> logits = {0.0f, 1.0f, -1.0f, 1000.0f, 999.0f, never, 2.0f, never, 2.0f};
    for (const tfs::TensorType type : {I32, I64}) {
        SCOPED_TRACE(tfs::EnumNameTensorType(type));
        auto loaded = load(multinomialModel({3, 3}, samples, type, 11, 5), nullptr);
        ASSERT_EQ(loaded->status, kTfLiteOk);
        tflite::Interpreter& interpreter = *loaded->interpreter;
        ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
        std::copy(logits.begin(), logits.end(), interpreter.input_tensor(0)->data.f);
        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk);
        TfLiteTensor* y = interpreter.output_tensor(0);
        EXPECT_EQ(std::vector<int>(y->dims->data, y->dims->data + y->dims->size), (std::vector<int>{3, samples}));
        // The argument is there for its type alone, which picks how the output is read.
        byType(type, [&](auto zero) {
            using T = decltype(zero);
            for (int row = 0; row < 3; ++row) {
                const auto first = logits.begin() + row * 3;
                // Subtracting the largest logit leaves the softmax unchanged and keeps the
                // exponentials at 1 or below. Without it exp(1000) would be infinite and the
                // second row's probabilities not numbers.
                const double top = *std::max_element(first, first + 3);
                std::vector<double> p(3);
                double total = 0;
                for (size_t k = 0; k < 3; ++k)
                    total += p[k] = std::exp(double(first[static_cast<std::ptrdiff_t>(k)]) - top);
                std::vector<int> counts(3);
                for (int s = 0; s < samples; ++s) {
                    const auto k = static_cast<int>(typedData<T>(y)[row * samples + s]);
                    // Guards the index into counts on the next line; a failure leaves the lambda
                    // only.
                    ASSERT_TRUE(k >= 0 && k < 3) << k;
                    ++counts[static_cast<size_t>(k)];
                }
                for (size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(counts[k] / double(samples), p[k] / total, 0.015) << "row " << row << " class " << k;
            }
        });
    }
}

// The draws are TensorFlow Lite's for the same seeds, run after run: sequences its (older) runtime gave. Each run
// draws from the start of its own stretch of the generator (two samples a block, row after row), so an odd count
// and several rows show where a run starts.
TEST(TfliteMultinomial, DrawsAreTheRuntimesForTheSameSeeds)
{
    struct cCase
    {
        const char* label;
        std::vector<int> shape;
        std::vector<float> logits;
        int samples;
        int64_t seed, seed2;
        // One inner list per Invoke, flattened row after row: with two rows of seven samples,
        // entries 0 to 6 belong to the first row and 7 to 13 to the second.
        std::vector<std::vector<int>> runs;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const cCase cases[] = {
        {"multinomial, two rows of seven",
         {2, 3},
         {0.5f, -1.0f, 2.0f, 0.0f, 1.0f, 1.0f},
         7,
         11,
         5,
         {{0, 2, 2, 2, 2, 2, 1, 2, 2, 0, 2, 2, 1, 2}, {2, 2, 2, 1, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2}}},
        {"multinomial, wide seeds, a class never drawn",
         {1, 4},
         {1000.0f, 999.0f, -inf, 998.0f},
         5,
         -3,
         123456789012,
         {{3, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"multinomial, one sample of three rows",
         {3, 2},
         {0.0f, 0.0f, -2.0f, 3.0f, 5.0f, -5.0f},
         1,
         0,
         7,
         {{1, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
    };
    for (const cCase& c : cases)
        for (const tfs::TensorType type : {I32, I64}) {
            SCOPED_TRACE(std::string(c.label) + " " + tfs::EnumNameTensorType(type));
            cCollectingReporter reporter;
            auto loaded = load(multinomialModel(c.shape, c.samples, type, c.seed, c.seed2), &reporter);
            ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
            tflite::Interpreter& interpreter = *loaded->interpreter;
            ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
            // Written once, after allocation has given the input its memory; the later runs reuse
            // the same logits.
            std::copy(c.logits.begin(), c.logits.end(), interpreter.typed_input_tensor<float>(0));
            for (size_t run = 0; run < c.runs.size(); ++run) {
                ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
                // Recorded for one type and the first run, so a case is written out once and with
                // the draws that start the sequence.
                if (run == 0 && type == I32)
                    recordCase(*loaded, c.label);
                TfLiteTensor* y = interpreter.output_tensor(0);
                std::vector<int> got;
                // Both output types are narrowed to int, so one expected list serves them both.
                byType(type, [&](auto zero) {
                    using T = decltype(zero);
                    for (size_t i = 0; i < y->bytes / sizeof(T); ++i)
                        got.push_back(static_cast<int>(typedData<T>(y)[i]));
                });
                EXPECT_EQ(got, c.runs[run]) << "run " << run;
            }
        }
}

TEST(TfliteRandom, ShapesCountsAndTypesOutsideTheKernelsAreRefused)
{
    // The declared output {2, 1} is valid by itself; the shape constant is what holds a negative
    // dimension.
    cModelBuilder negative;
    {
        const int s = negative.ints("shape", {2}, {2, -1});
        const int y = negative.tensor("y", F, {2, 1});
        negative.op(tfs::BuiltinOperator_RANDOM_UNIFORM, {s}, {y});
        negative.io({}, {y});
    }
    // The tensor {2, 1} holds two values, as many as the output has dimensions, but it is a matrix
    // where the operator takes a vector.
    cModelBuilder computedShape; // of rank 2
    {
        const int s = computedShape.tensor("shape", I32, {2, 1});
        const int y = computedShape.tensor("y", F, {2, 2});
        computedShape.op(tfs::BuiltinOperator_RANDOM_STANDARD_NORMAL, {s}, {y});
        computedShape.io({s}, {y});
    }
    cModelBuilder intOutput;
    {
        const int s = intOutput.ints("shape", {1}, {3});
        const int y = intOutput.tensor("y", I32, {3});
        intOutput.op(tfs::BuiltinOperator_RANDOM_UNIFORM, {s}, {y});
        intOutput.io({}, {y});
    }
    // The last four are multinomials: a negative count, a float32 output, logits without a batch
    // dimension, and rows with no class to draw from.
    const tBytes models[] = {
        negative.finish(),
        computedShape.finish(),
        intOutput.finish(),
        multinomialModel({2, 3}, -1, I32, 1, 1),
        multinomialModel({2, 3}, 2, F, 1, 1),
        multinomialModel({6}, 2, I32, 1, 1),
        multinomialModel({2, 0}, 2, I32, 1, 1),
    };
    for (const tBytes& model : models)
        expectModelRefused(model);
}

// A sample count the graph computes, and logits an operator sizes during Invoke, draw what constants draw from the
// same seeds, the generator going on from one Invoke to the next.
TEST(TfliteMultinomial, ComputedCountsAndSizedLogitsDrawAsConstantsDo)
{
    const std::vector<float> logits = {0.5f, -1.0f, 2.0f, 0.0f, 1.0f, 1.0f};
    // The model with constants that the other two are measured against. Its output is int64
    // because draws reads the output as such.
    const tBytes fixed = multinomialModel({2, 3}, 7, I64, 3, 9);
    // The logits through a RESHAPE to a shape from the graph: the multinomial reads a tensor sized during Invoke.
    tfs::ModelT reshaped;
    tfs::GetModel(fixed.data())->UnPackTo(&reshaped);
    {
        auto& g = *reshaped.subgraphs[0];
        auto flat = std::make_unique<tfs::TensorT>();
        flat->name = "flat";
        flat->type = F;
        flat->shape = {6};
        // New tensors go at the end, so the indices the existing operator holds stay valid.
        g.tensors.push_back(std::move(flat));
        const int x = static_cast<int>(g.tensors.size()) - 1;
        auto to = std::make_unique<tfs::TensorT>();
        to->name = "to";
        to->type = I32;
        to->shape = {2};
        g.tensors.push_back(std::move(to));
        const int shape = static_cast<int>(g.tensors.size()) - 1;
        auto code = std::make_unique<tfs::OperatorCodeT>();
        code->builtin_code = tfs::BuiltinOperator_RESHAPE;
        // Both fields are set because a reader that knows the newer one takes the larger of the
        // two, while an older reader sees this one alone.
        code->deprecated_builtin_code = tfs::BuiltinOperator_RESHAPE;
        code->version = 1;
        reshaped.operator_codes.push_back(std::move(code));
        auto op = std::make_unique<tfs::OperatorT>();
        op->opcode_index = static_cast<uint32_t>(reshaped.operator_codes.size() - 1);
        op->inputs = {x, shape};
        // RESHAPE writes the tensor that was the graph's input, so the multinomial needs no
        // change. This must be read before g.inputs is replaced below.
        op->outputs = {g.inputs[0]};
        // Operators run in the order they are listed, so the logits have to be made before the
        // multinomial that reads them.
        g.operators.insert(g.operators.begin(), std::move(op));
        g.inputs = {x, shape};
    }
    const tBytes models[] = {computedByTheGraph(fixed, "samples"), cModelBuilder::pack(reshaped)};
    // Collects the draws of three runs after each of two allocations. It uses EXPECT throughout,
    // since ASSERT cannot return from a lambda that yields a value; hence the explicit null check.
    const auto draws = [&](const tBytes& model) {
        std::vector<int64_t> all;
        cCollectingReporter reporter;
        auto loaded = load(model, &reporter);
        EXPECT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
        if (loaded->interpreter == nullptr)
            return all;
        tflite::Interpreter& interpreter = *loaded->interpreter;
        for (int allocation = 0; allocation < 2; ++allocation) {
            EXPECT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
            // Filled again after each allocation, which may lay the tensors out anew.
            std::copy(logits.begin(), logits.end(), interpreter.typed_input_tensor<float>(0));
            if (interpreter.inputs().size() > 1) {
                // The shape {2, 3} that turns the six flat logits back into two rows of three.
                interpreter.typed_input_tensor<int32_t>(1)[0] = 2;
                interpreter.typed_input_tensor<int32_t>(1)[1] = 3;
            }
            for (int run = 0; run < 3; ++run) {
                EXPECT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
                const TfLiteTensor* y = interpreter.output_tensor(0);
                EXPECT_EQ(std::vector<int>(y->dims->data, y->dims->data + y->dims->size), (std::vector<int>{2, 7}));
                all.insert(all.end(), y->data.i64, y->data.i64 + y->bytes / sizeof(int64_t));
            }
        }
        return all;
    };
    const std::vector<int64_t> want = draws(fixed);
    // Two allocations of three runs, each two rows of seven: 84 values. The iterator ranges below
    // rely on this size, 14 to a run and 42 to an allocation.
    ASSERT_EQ(want.size(), 2u * 3u * 2u * 7u);
    // Three runs differ; a new allocation starts the sequence again.
    EXPECT_NE(std::vector<int64_t>(want.begin(), want.begin() + 14),
              std::vector<int64_t>(want.begin() + 14, want.begin() + 28));
    EXPECT_EQ(std::vector<int64_t>(want.begin(), want.begin() + 42),
              std::vector<int64_t>(want.begin() + 42, want.end()));
    for (const tBytes& model : models)
        EXPECT_EQ(draws(model), want);
}

// Computed shapes and counts are checked when the graph runs: a bad one fails that Invoke, the next good one runs.
TEST(TfliteRandom, ComputedShapesAndCountsAreCheckedWhenTheGraphRuns)
{
    // Default options leave both seeds at 0, so no particular values could be expected here. The
    // declared {1, 1} is replaced by the shape given at run time.
    cModelBuilder uniform;
    {
        const int s = uniform.tensor("shape", I32, {2});
        const int y = uniform.tensor("y", F, {1, 1});
        uniform.op(tfs::BuiltinOperator_RANDOM_UNIFORM, {s}, {y}, std::make_unique<tfs::RandomOptionsT>());
        uniform.io({s}, {y});
    }
    cModelBuilder multinomial;
    {
        const int x = multinomial.tensor("logits", F, {2, 3});
        const int n = multinomial.tensor("samples", I32, {});
        const int y = multinomial.tensor("y", I32, {2, 1});
        multinomial.op(tfs::BuiltinOperator_MULTINOMIAL, {x, n}, {y}, std::make_unique<tfs::RandomOptionsT>());
        // The count is listed before the logits, so it is the graph's input 0, as the shape is in
        // the model above.
        multinomial.io({n, x}, {y});
    }
    // 65536 x 65536 is 2^32 elements, too many for a 32-bit count. 16384 x 16384 is 2^28 elements,
    // or 1 GiB of float32, which passes the kernel's own size check and fails at the memory limit
    // instead.
    expectValuesCheckedWhenRun(uniform.finish(), 0,
                               {{{2, -1}, "RANDOM_UNIFORM: invalid output shape"},
                                {{1 << 16, 1 << 16}, "RANDOM_UNIFORM: output too large"},
                                {{1 << 14, 1 << 14}, "Invoke: the tensors need more memory than allowed"}},
                               {3, 4}, {3, 4});
    // 2^30 samples for each of two rows make 2^31 draws, beyond the limit the message names. The
    // good count of 5 must then give an output of {2, 5}.
    expectValuesCheckedWhenRun(multinomial.finish(), 0,
                               {{{-1}, "MULTINOMIAL: invalid sample count"},
                                {{1 << 30}, "MULTINOMIAL: more than 2^30 multiply-adds or window visits"}},
                               {5}, {2, 5});
}
} // namespace
