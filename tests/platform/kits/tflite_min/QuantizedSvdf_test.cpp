// SVDF's integer form against the reference integer arithmetic written again in 64 bits (QuantizedReference.h),
// and its hybrid form against the same quantisation of the input with the rest in double: three runs carrying the
// state, then a run after ResetVariableTensors that must match the first (and the three as nodes of one graph on one
// state); and the records refused at allocation.

#include "tests/platform/kits/tflite_min/QuantizedReference.h"
#include "tests/support/TinyTfliteNetworks.h"

#include <functional>

#include <gtest/gtest.h>

namespace QuantizedSvdfTest {
using namespace QuantizedModels;

// runCarried tells its two kinds of model apart by comparing the input count with the number of
// runs, so this must stay above 1: with a single run, a one-input model would take the one-graph
// path and never reach the reset.
constexpr int kRuns = 3;

// The cases fill this by position, so the field order is part of each case: {"int8 svdf rank 1",
// 2, 5, 3, 1, 4} means batch 2, inputs 5, units 3, rank 1, memory 4. A field moved or inserted
// among the ints would still compile and change the cases.
struct cSvdfCase
{
    std::string label;
    int batch, inputs, units, rank, memory;
    bool bias = true;
    s::ActivationFunctionType activation = s::ActivationFunctionType_RELU;
    cQ in{0.05f, 3}, out{0.02f, -4};
    // With the default input scale the feature multiplier is 0.05 * 0.01 * 2048 = 1.024, and a
    // state code of 2048 stands for 1.0.
    float featureScale = 0.01f, timeScale = 0.0005f, stateScale = 1.0f / 2048;
    int timeCodes = 2000; // the time weights' codes lie within +-timeCodes
};

// The constant tensors as codes. integerModel and integerReference each build them from the same
// case through tensorsOf, so both sides work on equal values without passing them round.
struct cSvdfTensors
{
    std::vector<int8_t> feature;
    // Filters x memory, row by row, the weight of the oldest step first in a row, as the state is
    // laid out.
    std::vector<int16_t> time;
    std::vector<int32_t> bias;
};

// Filter f belongs to unit f / rank: with 2 units of rank 2, filters 0 and 1 feed unit 0, and 2
// and 3 feed unit 1.
int filtersOf(const cSvdfCase& c)
{
    return c.units * c.rank;
}

// The result must depend on the case alone, since the model and the reference call this separately
// and have to get the same codes.
cSvdfTensors tensorsOf(const cSvdfCase& c)
{
    const auto filters = static_cast<size_t>(filtersOf(c));
    cSvdfTensors t;
    t.feature = noise8(filters * static_cast<size_t>(c.inputs), c.inputs, -127, 127);
    const auto spread = noise8(filters * static_cast<size_t>(c.memory), c.memory + 40);
    // Spreads int8 noise over a wider int16 range. With timeCodes 2000, a code of 100 becomes
    // 200000 / 128 = 1562, the fraction dropped, and -128 would become -2000.
    for (const int8_t v : spread)
        t.time.push_back(static_cast<int16_t>(v * c.timeCodes / 128));
    // Made even for a case without bias; the model and the reference then each leave it out
    // themselves.
    t.bias = biasValues(static_cast<size_t>(c.units), c.rank);
    return t;
}

using tEdit = std::function<void(cModelBuilder&, const std::vector<int>&)>;

// The tensors in the operator's order: input, feature, time, bias, state, and the output last. With several steps,
// one node per step, all on the same state: one Invoke carries it through them (inputs and outputs in step order).
tBytes integerModel(const cSvdfCase& c, const tEdit& edit = {}, int steps = 1)
{
    const cSvdfTensors t = tensorsOf(c);
    const int filters = filtersOf(c);
    cModelBuilder b;
    const int feature = qWeights(b, "feature", {filters, c.inputs}, t.feature, {c.featureScale}, 0);
    const int time = b.values("time", s::TensorType_INT16, {filters, c.memory}, t.time);
    // The values call takes no scale, so the int16 weights get theirs here. The zero point has to
    // be 0: the refusal test checks that another one fails.
    b.quantise(time, {c.timeScale}, {0});
    // An index of -1 marks an optional operator input as absent. An edit that looks up the bias
    // therefore needs a case that has one.
    const int bias = c.bias ? b.ints("bias", {c.units}, t.bias) : -1;
    // One row per batch entry, holding the memory of filter 0, then of filter 1 and so on;
    // integerReference indexes its own state the same way, by (b * filters + f) * memory.
    const int state = b.variable("state", s::TensorType_INT16, {c.batch, filters * c.memory});
    b.quantise(state, {c.stateScale}, {0});
    std::vector<int> xs, ys;
    // The steps share the weights, bias and state and differ in their input and output tensors.
    // The nodes are added in step order, which is the order in which they must update the state.
    for (int step = 0; step < steps; ++step) {
        xs.push_back(qTensor(b, "x" + std::to_string(step), {c.batch, c.inputs}, c.in));
        ys.push_back(qTensor(b, "y" + std::to_string(step), {c.batch, c.units}, c.out));
        s::SVDFOptionsT o;
        o.rank = c.rank;
        o.fused_activation_function = c.activation;
        b.op(s::BuiltinOperator_SVDF, {xs.back(), feature, time, bias, state}, {ys.back()}, options(o));
    }
    // The integer form is marked as version 3, where hybridModel writes 2 or 4. This has to follow
    // the loop, since the operator code is there once the SVDF node has been added.
    b.model().operator_codes.back()->version = 3;
    b.io(xs, ys);
    // The edit sees the whole graph and runs before it is serialised, so it can spoil one property
    // of an otherwise valid model. The order of this list must match the enum in the refusal test,
    // and of the steps it names the first input and output.
    if (edit)
        edit(b, {xs[0], feature, time, bias, state, ys[0]});
    return b.finish();
}

// The reference's steps: the feature products into the state's scale (int16, saturating), the state weighed by the
// time weights, the rank filters of a unit summed onto the bias, into the output's scale.
std::vector<std::vector<int8_t>> integerReference(const cSvdfCase& c, const std::vector<std::vector<int8_t>>& runs)
{
    const cSvdfTensors t = tensorsOf(c);
    const auto filters = static_cast<size_t>(filtersOf(c)), memory = static_cast<size_t>(c.memory);
    const auto inputs = static_cast<size_t>(c.inputs), units = static_cast<size_t>(c.units);
    // The scales are combined in float and the result is then widened; combining them in double
    // could change the last bits of the multiplier, and with them a code that is compared exactly.
    const cRefMultiplier m1 = refMultiplier(static_cast<double>(c.in.scale * c.featureScale / c.stateScale));
    const cRefMultiplier m2 = refMultiplier(static_cast<double>(c.stateScale * c.timeScale / c.out.scale));
    // Starts at zero, as the variable tensor does, and lives outside the loop over the runs so
    // that each run goes on from the memory the last one left.
    std::vector<int64_t> state(static_cast<size_t>(c.batch) * filters * memory, 0);
    std::vector<std::vector<int8_t>> outputs;
    for (const auto& x : runs) {
        std::vector<int8_t> y;
        for (size_t b = 0; b < static_cast<size_t>(c.batch); ++b) {
            std::vector<int64_t> unitSums(units, 0);
            for (size_t f = 0; f < filters; ++f) {
                int64_t* memoryOf = &state[(b * filters + f) * memory];
                // Moves the oldest value to the last slot, where the new one overwrites it: [a, b,
                // c, d] becomes [b, c, d, a], then [b, c, d, new]. With a memory of one step the
                // rotation changes nothing and the slot is simply replaced.
                std::rotate(memoryOf, memoryOf + 1, memoryOf + memory);
                int64_t dot = 0;
                for (size_t i = 0; i < inputs; ++i)
                    dot += int64_t{t.feature[f * inputs + i]} * (x[b * inputs + i] - c.in.zero);
                // The value is clipped before it is stored, so later runs see the clipped one too.
                // In the saturating case the multiplier is about 32.8: a dot of 2000 gives about
                // 65536 and is kept as 32767.
                memoryOf[memory - 1] = std::clamp<int64_t>(refScale(dot, m1), -32768, 32767);
                for (size_t m = 0; m < memory; ++m)
                    unitSums[f / static_cast<size_t>(c.rank)] += memoryOf[m] * t.time[f * memory + m];
            }
            for (size_t u = 0; u < units; ++u) {
                // The bias is added before scaling because its codes are in units of state scale
                // times time scale, the same as the sums.
                const int64_t acc = unitSums[u] + (c.bias ? t.bias[u] : 0);
                // The clamp is the full int8 range, with no lower bound at the output's zero point
                // although the cases ask for RELU: with a zero point of -4, a scaled sum of -10
                // gives -14 and stays so.
                y.push_back(static_cast<int8_t>(std::clamp<int64_t>(refScale(acc, m2) + c.out.zero, -128, 127)));
            }
        }
        outputs.push_back(y);
    }
    return outputs;
}

// Runs a model on the runs' inputs: one with an input per run once (its nodes carry the state from each to the
// next), one of a single input once per run and again after ResetVariableTensors. Gives the outputs in order and
// records the first Invoke.
template <class T>
std::vector<std::vector<T>> runCarried(const tBytes& model, const std::vector<std::vector<T>>& runs,
                                       const std::string& label)
{
    auto loaded = loadReady(model);
    // An empty result makes the callers' size check fail, so a model that did not load cannot
    // pass.
    if (loaded->interpreter == nullptr)
        return {};
    tflite::Interpreter& interpreter = *loaded->interpreter;
    std::vector<std::vector<T>> outputs;
    // Feeds runs[first + i] to input i, invokes once and appends the outputs. They are copied out
    // at once because the next Invoke writes to the same tensors.
    const auto invoke = [&](size_t first, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            TfLiteTensor* in = interpreter.input_tensor(i);
            const std::vector<T>& x = runs[first + i];
            EXPECT_EQ(in->bytes, x.size() * sizeof(T));
            std::copy(x.begin(), x.end(), static_cast<T*>(in->data.raw));
        }
        EXPECT_EQ(interpreter.Invoke(), kTfLiteOk);
        for (size_t o = 0; o < interpreter.outputs().size(); ++o) {
            const TfLiteTensor* out = interpreter.output_tensor(o);
            const auto* y = static_cast<const T*>(out->data.raw);
            outputs.emplace_back(y, y + out->bytes / sizeof(T));
        }
    };
    // One input per run means the graph holds all the steps, so a single Invoke gives all the
    // outputs and there is no run after a reset.
    if (interpreter.inputs().size() == runs.size()) {
        invoke(0, runs.size());
        recordCase(*loaded, label);
        return outputs;
    }
    // Nothing is reset between these calls: the interpreter's variable tensor carries the memory
    // from one run to the next. The first Invoke alone starts from a zero state, so its outputs
    // follow from its inputs and the model.
    for (size_t r = 0; r < runs.size(); ++r) {
        invoke(r, 1);
        if (r == 0)
            recordCase(*loaded, label);
    }
    // Zeroes the state, so the first run's inputs must give the first run's outputs again. The
    // result is then one longer than runs, and callers append a copy of their first expected
    // output.
    EXPECT_EQ(interpreter.ResetVariableTensors(), kTfLiteOk);
    invoke(0, 1);
    return outputs;
}

// The refusal test takes entry 0 as its valid base and gives it three per-filter scales, so that
// entry must stay first, keep three filters and keep its bias.
std::vector<cSvdfCase> integerCases()
{
    std::vector<cSvdfCase> cases = {
        {"int8 svdf rank 1", 2, 5, 3, 1, 4},
        {"int8 svdf rank 2, no bias", 1, 8, 2, 2, 3, false},
        {"int8 svdf memory of one step", 3, 4, 4, 1, 1},
        {"int8 svdf rank 3", 2, 6, 2, 3, 5},
    };
    // The feature values past int16 in the state's scale, and outputs past both ends of the codes.
    cSvdfCase saturating{"int8 svdf saturating state and output", 2, 16, 3, 2, 3};
    saturating.stateScale = 1.0f / 65536;
    // Here the output multiplier is 1/65536, so a full state value of 32767 on a time weight of
    // 8000 alone gives about 4000 codes, far past 127.
    saturating.out = {0.0005f, 10};
    saturating.timeCodes = 8000;
    cases.push_back(saturating);
    cSvdfCase coarse{"int8 svdf coarse state, output scale above the state's", 1, 3, 2, 1, 6};
    // The feature multiplier becomes 0.5 * 0.01 / 0.02 = 0.25, which takes refScale through its
    // right shift and two roundings: a dot of 9, exactly 2.25, goes to 4.5, then 5, then 2.5, and
    // ends as 3.
    coarse.stateScale = 0.02f;
    // The lowest code as zero point makes the centred inputs run from 0 to 255.
    coarse.in = {0.5f, -128};
    // The highest code as zero point means a positive sum clips at 127 and negative sums alone
    // move the output.
    coarse.out = {0.3f, 127};
    coarse.timeScale = 0.01f;
    cases.push_back(coarse);
    return cases;
}

// The runs again as the steps of one graph, so that the oracle's runtime sees the memory carried too.
TEST(TfliteQuantizedSvdf, IntegerFormMatchesTheReferenceArithmetic)
{
    for (const cSvdfCase& c : integerCases()) {
        SCOPED_TRACE(c.label);
        std::vector<std::vector<int8_t>> runs;
        for (int r = 0; r < kRuns; ++r)
            runs.push_back(noise8(static_cast<size_t>(c.batch * c.inputs), 300 + r));
        auto want = integerReference(c, runs);
        const auto steps = runCarried(integerModel(c, {}, kRuns), runs, c.label + ", steps in one graph");
        ASSERT_EQ(steps.size(), want.size());
        for (size_t r = 0; r < steps.size(); ++r) {
            SCOPED_TRACE("step " + std::to_string(r));
            expectCodes(steps[r], want[r]);
        }
        const auto got = runCarried(integerModel(c), runs, c.label);
        // The extra entry is for the run after the reset. It must be added after the one-graph
        // comparison, which expects kRuns outputs and no more.
        want.push_back(want.front());
        ASSERT_EQ(got.size(), want.size());
        for (size_t r = 0; r < got.size(); ++r) {
            SCOPED_TRACE("run " + std::to_string(r));
            expectCodes(got[r], want[r]);
        }
    }
}

// ---- The hybrid form: float32 input, bias, state and output, int8 weights.

struct cHybridCase
{
    std::string label;
    int batch, inputs, units, rank, memory;
    bool asymmetric = false;
    // hybridReference handles NONE and RELU; another activation would need adding there first, as
    // it passes the sums through unchanged for anything but RELU.
    s::ActivationFunctionType activation = s::ActivationFunctionType_NONE;
    float featureScale = 0.008f, timeScale = 0.006f;
};

// The weights and bias come from the seeds 71, 72 and 73, with ranges that hybridReference
// repeats, so a change to either has to be made in both.
tBytes hybridModel(const cHybridCase& c, const tEdit& edit = {}, int steps = 1)
{
    const int filters = c.units * c.rank;
    cModelBuilder b;
    const int feature = qWeights(b, "feature", {filters, c.inputs},
                                 noise8(static_cast<size_t>(filters * c.inputs), 71, -127, 127), {c.featureScale}, 0);
    const int time = qWeights(b, "time", {filters, c.memory},
                              noise8(static_cast<size_t>(filters * c.memory), 72, -127, 127), {c.timeScale}, 0);
    const int bias = b.floats("bias", {c.units}, seededWeights(static_cast<size_t>(c.units), 73, 0.4f));
    const int state = b.variable("state", kFloat, {c.batch, filters * c.memory});
    std::vector<int> xs, ys;
    for (int step = 0; step < steps; ++step) {
        xs.push_back(b.tensor("x" + std::to_string(step), kFloat, {c.batch, c.inputs}));
        ys.push_back(b.tensor("y" + std::to_string(step), kFloat, {c.batch, c.units}));
        s::SVDFOptionsT o;
        o.rank = c.rank;
        o.fused_activation_function = c.activation;
        o.asymmetric_quantize_inputs = c.asymmetric;
        b.op(s::BuiltinOperator_SVDF, {xs.back(), feature, time, bias, state}, {ys.back()}, options(o));
    }
    b.model().operator_codes.back()->version = c.asymmetric ? 4 : 2;
    b.io(xs, ys);
    if (edit)
        edit(b, {xs[0], feature, time, bias, state, ys[0]});
    return b.finish();
}

// A batch row as the kernel quantises it, back in real values: symmetrically to +-127, or to [-128, 127] with the
// zero point nearer the end that errs less.
std::vector<double> quantisedRow(const float* x, size_t n, bool asymmetric)
{
    std::vector<double> out(n, 0.0);
    if (!asymmetric) {
        float range = 0.0f;
        for (size_t i = 0; i < n; ++i)
            range = std::max(range, std::fabs(x[i]));
        // A row of zeros has no scale: going on would divide 127 by 0.
        if (range == 0.0f)
            return out;
        // With a range of 2, 0.5 gives 31.75, so code 32, and comes back as 32 * 2 / 127, about
        // 0.504.
        for (size_t i = 0; i < n; ++i)
            out[i] = std::clamp(std::round(x[i] * (127.0f / range)), -127.0f, 127.0f) * double{range / 127.0f};
        return out;
    }
    // Starting both ends at 0 keeps zero inside the range, so the zero point lands within the int8
    // codes even for a row of one sign.
    float low = 0.0f, high = 0.0f;
    for (size_t i = 0; i < n; ++i)
        low = std::min(low, x[i]), high = std::max(high, x[i]);
    if (low == high)
        return out;
    const double scale = (double{high} - low) / 255.0;
    // Both give the same zero point but for floating-point error. For a row from -1 to 3 the scale
    // is 4 / 255 and both are -64.25; the low end has the smaller sum, 191.75 against 318.25, and
    // the result rounds to -64.
    const double fromMin = -128.0 - low / scale, fromMax = 127.0 - high / scale;
    const double zero = std::round(128.0 + std::abs(low / scale) < 127.0 + std::abs(high / scale) ? fromMin : fromMax);
    for (size_t i = 0; i < n; ++i) {
        // Worked out in float with the inverse of the float scale, since a value near a half could
        // round to a different code in double.
        const float code = std::clamp(std::round(static_cast<float>(zero) + x[i] * (1.0f / static_cast<float>(scale))),
                                      -128.0f, 127.0f);
        out[i] = (code - zero) * static_cast<double>(static_cast<float>(scale));
    }
    return out;
}

// Works in real values: the row's quantisation is the one rounding modelled, and the state is
// neither rounded to codes nor clipped.
std::vector<std::vector<float>> hybridReference(const cHybridCase& c, const std::vector<std::vector<float>>& runs)
{
    const auto filters = static_cast<size_t>(c.units * c.rank), memory = static_cast<size_t>(c.memory);
    const auto inputs = static_cast<size_t>(c.inputs), units = static_cast<size_t>(c.units);
    const auto feature = noise8(filters * inputs, 71, -127, 127);
    const auto time = noise8(filters * memory, 72, -127, 127);
    const auto bias = seededWeights(units, 73, 0.4f);
    std::vector<double> state(static_cast<size_t>(c.batch) * filters * memory, 0.0);
    std::vector<std::vector<float>> outputs;
    for (const auto& x : runs) {
        std::vector<float> y;
        for (size_t b = 0; b < static_cast<size_t>(c.batch); ++b) {
            // Every batch row gets its own scale, and zero point if asymmetric, so a large value
            // in one row does not coarsen another.
            const auto row = quantisedRow(x.data() + b * inputs, inputs, c.asymmetric);
            std::vector<double> sums(bias.begin(), bias.end());
            for (size_t f = 0; f < filters; ++f) {
                double* memoryOf = &state[(b * filters + f) * memory];
                std::rotate(memoryOf, memoryOf + 1, memoryOf + memory);
                double value = 0.0;
                for (size_t i = 0; i < inputs; ++i)
                    value += feature[f * inputs + i] * double{c.featureScale} * row[i];
                memoryOf[memory - 1] = value;
                for (size_t m = 0; m < memory; ++m)
                    sums[f / static_cast<size_t>(c.rank)] += memoryOf[m] * time[f * memory + m] * double{c.timeScale};
            }
            // The activation applies to the output alone; the stored state keeps its negative
            // values.
            for (const double v : sums)
                y.push_back(static_cast<float>(c.activation == s::ActivationFunctionType_RELU ? std::max(v, 0.0) : v));
        }
        outputs.push_back(y);
    }
    return outputs;
}

TEST(TfliteQuantizedSvdf, HybridFormMatchesItsQuantisedInput)
{
    const cHybridCase cases[] = {
        {"hybrid svdf rank 1", 2, 5, 3, 1, 4},
        {"hybrid svdf rank 2, relu", 3, 7, 2, 2, 3, false, s::ActivationFunctionType_RELU},
        {"hybrid svdf asymmetric input", 2, 6, 3, 1, 2, true},
        {"hybrid svdf asymmetric, memory of one step", 1, 4, 2, 2, 1, true},
    };
    for (const cHybridCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::vector<float>> runs;
        for (int r = 0; r < kRuns; ++r)
            runs.push_back(seededWeights(static_cast<size_t>(c.batch * c.inputs), 80 + static_cast<uint32_t>(r), 2.0f));
        // A batch row of zeros: its feature values are 0 whatever the quantisation.
        std::fill_n(runs[1].begin(), c.inputs, 0.0f);
        auto want = hybridReference(c, runs);
        // Holds want by reference, so the second call below sees the entry appended for the run
        // after the reset.
        const auto expectRuns = [&](const std::vector<std::vector<float>>& got) {
            ASSERT_EQ(got.size(), want.size());
            for (size_t r = 0; r < got.size(); ++r) {
                SCOPED_TRACE("run " + std::to_string(r));
                ASSERT_EQ(got[r].size(), want[r].size());
                // The tolerance is 1e-5 up to a magnitude of 1 and relative above it: an expected
                // 5 allows 5e-5.
                for (size_t i = 0; i < got[r].size(); ++i)
                    EXPECT_NEAR(got[r][i], want[r][i], 1e-5 * std::max(1.0f, std::fabs(want[r][i]))) << "element " << i;
            }
        };
        expectRuns(runCarried(hybridModel(c, {}, kRuns), runs, c.label + ", steps in one graph"));
        want.push_back(want.front());
        expectRuns(runCarried(hybridModel(c), runs, c.label));
    }
}

// ---- Records the arithmetic cannot use.

TEST(TfliteQuantizedSvdf, RecordsOutsideTheFormsAreRefusedAtAllocation)
{
    const cSvdfCase base = integerCases()[0];
    const cHybridCase hybrid{"", 2, 5, 3, 1, 4};
    // Positions in the index list that integerModel and hybridModel hand to an edit; the order
    // must match theirs.
    enum : size_t
    {
        kX,
        kFeature,
        kTime,
        kBias,
        kState,
        kY
    };
    const auto tensor = [](cModelBuilder& b, const std::vector<int>& at, size_t i) -> s::TensorT& {
        return *b.graph().tensors[static_cast<size_t>(at[i])];
    };
    // The inner lambda copies its captures because it outlives this call's parameters.
    const auto requantised = [&](size_t i, std::vector<float> scales, std::vector<int64_t> zeros) {
        return [=](cModelBuilder& b, const std::vector<int>& at) { b.quantise(at[i], scales, zeros); };
    };
    const auto retyped = [&](size_t i, s::TensorType type) {
        return [=](cModelBuilder& b, const std::vector<int>& at) { tensor(b, at, i).type = type; };
    };
    // Each entry applies one edit to a base that the tests above accept in the same shape, so a
    // refusal comes from that edit. For the large multipliers, 0.05 * 0.01 / 1e-13 is 5e9 and the
    // output one about 2.4e10, both past 2^30, about 1.07e9.
    const std::pair<const char*, tBytes> cases[] = {
        {"an int16 state with a zero point", integerModel(base, requantised(kState, {1.0f / 2048}, {3}))},
        {"int16 time weights with a zero point", integerModel(base, requantised(kTime, {0.0005f}, {-1}))},
        {"int8 feature weights with a zero point", integerModel(base, requantised(kFeature, {0.01f}, {2}))},
        {"feature weights of a scale per filter",
         integerModel(base, requantised(kFeature, {0.01f, 0.02f, 0.01f}, {0, 0, 0}))},
        {"an unquantised state",
         integerModel(
             base, [&](cModelBuilder& b, const std::vector<int>& at) { tensor(b, at, kState).quantization.reset(); })},
        {"an int8 state", integerModel(base, retyped(kState, kInt8))},
        {"the integer form with an activation other than RELU",
         integerModel(base,
                      [&](cModelBuilder& b, const std::vector<int>&) {
                          b.graph().operators[0]->builtin_options.AsSVDFOptions()->fused_activation_function =
                              s::ActivationFunctionType_NONE;
                      })},
        {"a state that is not variable",
         integerModel(
             base, [&](cModelBuilder& b, const std::vector<int>& at) { tensor(b, at, kState).is_variable = false; })},
        {"int8 time weights on an int8 input", integerModel(base,
                                                            [&](cModelBuilder& b, const std::vector<int>& at) {
                                                                auto& t = tensor(b, at, kTime);
                                                                t.type = kInt8;
                                                                // Halves the data to fit one byte per code: 3
                                                                // filters of 4 steps go from 24 bytes to 12, so the
                                                                // buffer still matches the shape.
                                                                b.model().buffers[t.buffer]->data.resize(
                                                                    b.model().buffers[t.buffer]->data.size() / 2);
                                                            })},
        {"a float32 bias on an int8 input",
         integerModel(base, [&](cModelBuilder& b, const std::vector<int>& at) { tensor(b, at, kBias).type = kFloat; })},
        {"a float32 output of an int8 input", integerModel(base,
                                                           [&](cModelBuilder& b, const std::vector<int>& at) {
                                                               tensor(b, at, kY).type = kFloat;
                                                               tensor(b, at, kY).quantization.reset();
                                                           })},
        {"a feature multiplier of 2^30 and more", integerModel(base, requantised(kState, {1e-13f}, {0}))},
        {"an output multiplier of 2^30 and more", integerModel(base, requantised(kY, {1e-17f}, {0}))},
        {"hybrid time weights with a zero point", hybridModel(hybrid, requantised(kTime, {0.006f}, {5}))},
        {"hybrid time weights unquantised",
         hybridModel(hybrid,
                     [&](cModelBuilder& b, const std::vector<int>& at) { tensor(b, at, kTime).quantization.reset(); })},
        {"hybrid with an int16 state", hybridModel(hybrid, retyped(kState, s::TensorType_INT16))},
        {"hybrid with an int8 output", hybridModel(hybrid,
                                                   [&](cModelBuilder& b, const std::vector<int>& at) {
                                                       tensor(b, at, kY).type = kInt8;
                                                       // The output gets a scale so that its type is what
                                                       // is wrong, not a lack of quantisation.
                                                       b.quantise(at[kY], {0.1f}, {0});
                                                   })},
    };
    for (const auto& [label, model] : cases) {
        SCOPED_TRACE(label);
        expectRefusedAtAllocation(model, "SVDF");
    }
}
} // namespace QuantizedSvdfTest
