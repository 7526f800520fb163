// LSTM's basic kernel in uint8 bit-exact against its fixed-point cell restated here in 64-bit integers (the int16
// logistic and tanh taken from QuantizedArithmetic.h, whose series IntegerLstm_test holds to the real functions),
// the records its prepare refuses, a long run that drives the state to both ends of its range, and the LSTM forms of
// int16 activations, which the reference kernels refuse and so does this interpreter.

#include "tests/platform/kits/tflite_min/IntegerLstmModels.h"

#include <gtest/gtest.h>

namespace {
using namespace QuantizedModels;
namespace qa = tflite::quantized;

// Code 128 is real 0, code 0 is -1 and code 255 is 127/128. The input, previous output, output and
// concatenation share this record, so joining the two inputs copies codes without rescaling them.
constexpr cQ kActivation{1.0f / 128.0f, 128};
// 2^-11 gives an int16 state the range [-16, 16), eleven fractional bits.
constexpr float kStateScale = 1.0f / 2048.0f;
// 2^-12 gives the gate sums the range [-8, 8), which is the three-integer-bit format the logistic
// and tanh read them in.
constexpr float kGateScale = 1.0f / 4096.0f;

// The defaults give weights from about -0.605 (code 0) to 0.6 (code 255). Tests change single
// fields, and makeBasic derives the constants from them.
struct cBasicCase
{
    std::string label;
    int batch = 1, inputs = 3, units = 4;
    int weightsZero = 128;
    float weightsScale = 0.6f / 127.0f;
    int seed = 1;
    // Real values added to the gates' biases (input, new input, forget, output), per unit alternating in sign for
    // the new input: the long run's push toward both ends of the state.
    std::array<float, 4> push{};
};

// The weights are row-major, [4 * units, inputs + units], with the rows grouped by gate in the
// order input, new input, forget, output. The bias has one value per row in the same order, so row
// r belongs to gate r / units and unit r % units.
struct cBasicModel
{
    cBasicCase c;
    std::vector<uint8_t> w;
    std::vector<int32_t> bias;
    float biasScale = 0.0f;
};

// The constants depend only on the case, its seed feeding the weights and the biases through
// different derived seeds, so a failing case can be rebuilt exactly.
cBasicModel makeBasic(const cBasicCase& c)
{
    cBasicModel m;
    m.c = c;
    const size_t units = static_cast<size_t>(c.units), both = static_cast<size_t>(c.inputs + c.units);
    m.w = noiseU8(4 * units * both, c.seed * 31 + 1);
    // A bias in units of the activation scale times the weight scale adds directly to the sum of
    // code products, with no rescaling first.
    m.biasScale = kActivation.scale * c.weightsScale;
    m.bias = biasValues(4 * units, c.seed * 31 + 2);
    for (size_t r = 0; r < 4 * units; ++r) {
        const size_t gate = r / units, unit = r % units;
        const float push = gate == 1 && unit % 2 == 1 ? -c.push[gate] : c.push[gate];
        // The push is turned from a real value into bias codes. With the default weights the bias
        // scale is 0.6 / (127 * 128), so a push of 7 adds about 189653 codes to the seeded noise.
        m.bias[r] = m.bias[r] * 8 + static_cast<int32_t>(std::lround(push / m.biasScale));
    }
    return m;
}

// Serialises the case as a single-operator model. The tweak runs after the operator and the
// graph's inputs and outputs are set and before the bytes are made, so it can change a tensor's
// record or the operator's operand list.
tBytes basicModelBytes(const cBasicModel& m, const std::function<void(cModelBuilder&)>& tweak = {})
{
    const cBasicCase& c = m.c;
    const int both = c.inputs + c.units;
    cModelBuilder b;
    const auto state16 = [&](const std::string& name, std::vector<int> shape, float scale) {
        const int t = b.tensor(name, IntegerLstm::kInt16, std::move(shape));
        b.quantise(t, {scale}, {0});
        return t;
    };
    const int x = qTensor(b, "a_input", {c.batch, c.inputs}, kActivation, kUint8);
    const int previous = qTensor(b, "b_previous_output", {c.batch, c.units}, kActivation, kUint8);
    const int state = state16("c_previous_state", {c.batch, c.units}, kStateScale);
    const int w = uConstant(b, "w", {4 * c.units, both}, m.w, {c.weightsScale, c.weightsZero});
    const int bias = b.values("bias", IntegerLstm::kInt32, {4 * c.units}, m.bias);
    b.quantise(bias, {m.biasScale}, {0});
    const std::vector<int> outputs{qTensor(b, "d_output", {c.batch, c.units}, kActivation, kUint8),
                                   state16("e_state", {c.batch, c.units}, kStateScale),
                                   qTensor(b, "f_concatenation", {c.batch, both}, kActivation, kUint8),
                                   state16("g_gates", {c.batch, 4 * c.units}, kGateScale)};
    s::LSTMOptionsT o;
    o.fused_activation_function = s::ActivationFunctionType_TANH;
    o.kernel_type = s::LSTMKernelType_BASIC;
    // The basic kernel takes its operands as input, previous output, weights, bias, previous
    // state. The graph's own inputs leave out the two constants, so the state is operand 4 but
    // input tensor 2.
    b.op(s::BuiltinOperator_LSTM, {x, previous, w, bias, state}, outputs, options(o));
    b.io({x, previous, state}, outputs);
    if (tweak)
        tweak(b);
    return b.finish();
}

// ---- The reference cell, 64-bit.

// One step's four outputs.
struct cBasicStep
{
    std::vector<uint8_t> output;
    std::vector<int16_t> state;
    std::vector<uint8_t> concatenation;
    // Four gate sums per unit for each batch row, laid out gate by gate and already clamped to
    // int16.
    std::vector<int16_t> gates;
};

int64_t clampTo16(int64_t v)
{
    return std::clamp<int64_t>(v, -32768, 32767);
}

// The product of two Q0.15-scaled int16 raws doubled and rounded half up (the one overflow, -1 * -1, held at
// the top).
int64_t fixedProduct(int64_t a, int64_t b)
{
    // Without this case the product would be 2^30, which rounds to 32768, one more than int16
    // holds.
    if (a == -32768 && b == -32768)
        return 32767;
    // Adding half of 2^15 before the shift rounds to nearest with ties upward: 16384 * 16384 (0.5
    // * 0.5) gives 8192 (0.25), and a product of -16384, half a quantum below zero, gives 0.
    return (a * b + 16384) >> 15;
}

// Works on one batch row at a time: join the inputs, form the gate sums, update each unit's state,
// then derive its output from the new state. The rows are appended in batch order, matching the
// layout of the output tensors.
cBasicStep basicReference(const cBasicModel& m, const std::vector<uint8_t>& x, const std::vector<uint8_t>& previous,
                          const std::vector<int16_t>& previousState)
{
    const cBasicCase& c = m.c;
    const size_t units = static_cast<size_t>(c.units), inputs = static_cast<size_t>(c.inputs);
    const size_t both = inputs + units;
    // Takes a sum in bias units to gate codes of 1/4096. With the default weights the factor is
    // about 0.151, so a sum of 1000 becomes gate code 151, about 0.037.
    const auto toGates = refMultiplier(4096.0 * static_cast<double>(m.biasScale));
    cBasicStep step;
    for (size_t b = 0; b < static_cast<size_t>(c.batch); ++b) {
        // The input codes come first and the previous output after them. The weight columns and
        // the concatenation output both depend on this order.
        std::vector<int64_t> joined(x.begin() + static_cast<ptrdiff_t>(b * inputs),
                                    x.begin() + static_cast<ptrdiff_t>((b + 1) * inputs));
        joined.insert(joined.end(), previous.begin() + static_cast<ptrdiff_t>(b * units),
                      previous.begin() + static_cast<ptrdiff_t>((b + 1) * units));
        std::vector<int64_t> g(4 * units);
        for (size_t r = 0; r < 4 * units; ++r) {
            // The sum is kept in 64 bits, and saturation happens just once, after scaling. Both
            // zero points are removed inside the loop, so the bias needs no correction term.
            int64_t sum = m.bias[r];
            for (size_t i = 0; i < both; ++i)
                sum += (joined[i] - 128) * (int64_t{m.w[r * both + i]} - c.weightsZero);
            g[r] = clampTo16(refScale(sum, toGates));
        }
        // The raw value is read with three integer bits and the result is Q0.15, so a gate sum
        // near 0 gives about 16384, a half-open gate.
        const auto sigmoid = [](int64_t v) {
            return int64_t{qa::logistic(qa::cFixed<3, int16_t>::fromRaw(static_cast<int16_t>(v))).raw};
        };
        const auto tanh3 = [](int64_t v) {
            return int64_t{qa::tanh(qa::cFixed<3, int16_t>::fromRaw(static_cast<int16_t>(v))).raw};
        };
        for (size_t k = 0; k < units; ++k) {
            // The offsets k, units + k, 2 * units + k and 3 * units + k pick this unit's row in
            // each gate's block, following the weight layout.
            const int64_t open = sigmoid(g[k]), candidate = tanh3(g[units + k]);
            const int64_t forget = sigmoid(g[2 * units + k]), out = sigmoid(g[3 * units + k]);
            // Q0.15 into the state's Q4.11, then the forgotten state added, saturating.
            const int64_t added = roundShift(fixedProduct(open, candidate), 4);
            // A Q0.15 gate times a Q4.11 state is already in Q4.11, so this product needs no shift
            // before the addition.
            const int64_t cell = clampTo16(added + fixedProduct(forget, previousState[b * units + k]));
            // tanh reads the state with 3 integer bits: doubled, saturating.
            const int64_t activated = fixedProduct(out, tanh3(clampTo16(2 * cell)));
            step.state.push_back(static_cast<int16_t>(cell));
            // The shift by 8 goes from Q0.15 to steps of 1/128, the output's scale. An activation
            // of 32767 rounds to 128, so the clamp to 127 is what gives code 255 instead of
            // wrapping to 0.
            step.output.push_back(static_cast<uint8_t>(128 + std::clamp<int64_t>(roundShift(activated, 8), -128, 127)));
        }
        // The joined values were never recentred in place, so they are still the original uint8
        // codes.
        for (const int64_t v : joined)
            step.concatenation.push_back(static_cast<uint8_t>(v));
        for (const int64_t v : g)
            step.gates.push_back(static_cast<int16_t>(v));
    }
    return step;
}

template <class T> std::vector<T> codesOf(const TfLiteTensor* t)
{
    const T* p = static_cast<const T*>(t->data.raw);
    return std::vector<T>(p, p + t->bytes / sizeof(T));
}

// The size check comes before the copy and leaves this helper on a mismatch, so nothing is written
// past the tensor's buffer.
template <class T> void copyInto(TfLiteTensor* t, const std::vector<T>& v)
{
    ASSERT_EQ(t->bytes, v.size() * sizeof(T));
    std::copy(v.begin(), v.end(), static_cast<T*>(t->data.raw));
}

// Invokes one step and checks all four outputs against the reference; the new output and state.
cBasicStep expectBasicStep(tflite::Interpreter& in, const cBasicModel& m, const std::vector<uint8_t>& x,
                           const std::vector<uint8_t>& previous, const std::vector<int16_t>& state)
{
    // The input indices follow the order given in basicModelBytes: input, previous output,
    // previous state.
    copyInto(in.input_tensor(0), x);
    copyInto(in.input_tensor(1), previous);
    copyInto(in.input_tensor(2), state);
    // EXPECT is used because the fatal assertions need a function returning void, and this one
    // returns the step.
    EXPECT_EQ(in.Invoke(), kTfLiteOk);
    const cBasicStep want = basicReference(m, x, previous, state);
    EXPECT_EQ(codesOf<uint8_t>(in.output_tensor(0)), want.output);
    EXPECT_EQ(codesOf<int16_t>(in.output_tensor(1)), want.state);
    EXPECT_EQ(codesOf<uint8_t>(in.output_tensor(2)), want.concatenation);
    EXPECT_EQ(codesOf<int16_t>(in.output_tensor(3)), want.gates);
    // The caller gets the reference's values, not the interpreter's, so a chained run is always
    // driven by the expected state.
    return want;
}

std::vector<int16_t> noiseState(size_t n, int seed)
{
    // 20000 codes are about 9.8 in the state's scale, so some states can lie beyond the 8 where
    // tanh's reading saturates.
    return noiseCodes<int16_t>(n, seed, -20000, 20000);
}

TEST(TfliteRecurrentQuantized, BasicLstmUint8MatchesTheFixedPointCell)
{
    std::vector<cBasicCase> cases;
    const auto add = [&](std::string label, auto change) {
        cBasicCase c;
        c.label = std::move(label);
        // Each case takes its seed from its position, so inserting a case before others changes
        // their data.
        c.seed = static_cast<int>(cases.size()) + 1;
        change(c);
        cases.push_back(c);
    };
    add("uint8 basic lstm", [](cBasicCase&) {});
    add("uint8 basic lstm, batch 3, one unit", [](cBasicCase& c) {
        c.batch = 3;
        c.units = 1;
    });
    add("uint8 basic lstm, weights zero point 90, wider", [](cBasicCase& c) {
        c.weightsZero = 90;
        c.inputs = 17;
        c.units = 6;
        c.batch = 2;
    });
    // Large weights: gate sums past Q3.12's range, clamped.
    add("uint8 basic lstm, gate sums clamped", [](cBasicCase& c) {
        // The bias scale becomes 0.05 / 128 and the factor to gate codes 1.6, so a sum of 20480
        // already reaches 32768 and is clamped.
        c.weightsScale = 0.05f;
        c.inputs = 9;
    });
    for (const cBasicCase& c : cases) {
        SCOPED_TRACE(c.label);
        const cBasicModel m = makeBasic(c);
        auto loaded = loadReady(basicModelBytes(m));
        ASSERT_NE(loaded->interpreter, nullptr);
        const size_t rows = static_cast<size_t>(c.batch);
        const auto x = noiseU8(rows * static_cast<size_t>(c.inputs), c.seed * 7);
        const auto previous = noiseU8(rows * static_cast<size_t>(c.units), c.seed * 7 + 1);
        const auto state = noiseState(rows * static_cast<size_t>(c.units), c.seed * 7 + 2);
        expectBasicStep(*loaded->interpreter, m, x, previous, state);
        recordCase(*loaded, c.label);
    }
}

// The new input pushed to +1 on even units and -1 on odd ones with the forget gate near 1: the state climbs to
// Q4.11's ends (saturating adds) and stays, and tanh reads it clamped to 3 integer bits.
TEST(TfliteRecurrentQuantized, BasicLstmUint8LongRunSaturatesTheState)
{
    cBasicCase c;
    c.batch = 2;
    c.units = 3;
    // The logistic of 7 is about 0.999 and tanh of 7 is almost 1, so a step moves the state by
    // about 1, or 2048 codes. A forget gate near 0.9994 loses less than that even at 16, so the
    // state reaches the end of its range.
    c.push = {7.0f, 7.0f, 7.5f, 0.0f};
    const cBasicModel m = makeBasic(c);
    const tBytes bytes = basicModelBytes(m);
    writeSeed("lstm_basic_kernel_uint8", bytes);
    auto loaded = loadReady(bytes);
    ASSERT_NE(loaded->interpreter, nullptr);
    const size_t cells = static_cast<size_t>(c.batch * c.units);
    // Output code 128 and state code 0 both mean real zero, so the run starts from an empty cell.
    std::vector<uint8_t> previous(cells, 128);
    std::vector<int16_t> state(cells, 0);
    bool top = false, bottom = false;
    for (int t = 0; t < 120; ++t) {
        SCOPED_TRACE("step " + std::to_string(t));
        const auto x = noiseU8(static_cast<size_t>(c.batch * c.inputs), 500 + t);
        const cBasicStep step = expectBasicStep(*loaded->interpreter, m, x, previous, state);
        // Stops at the first differing step, since later steps would only repeat the report.
        if (HasFailure())
            return;
        previous = step.output;
        state = step.state;
        top = top || std::count(state.begin(), state.end(), int16_t{32767}) > 0;
        bottom = bottom || std::count(state.begin(), state.end(), int16_t{-32768}) > 0;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
    // The unit number is taken first because the signs alternate within a batch row: with three
    // units, cell 4 is unit 1 of the second row and ends at the bottom, though 4 is even.
    for (size_t k = 0; k < cells; ++k)
        EXPECT_EQ(state[k], k % static_cast<size_t>(c.units) % 2 == 0 ? 32767 : -32768) << "cell " << k;
    recordCase(*loaded, "uint8 basic lstm, saturated state");
}

// The int16 logistic and tanh at a few points, as the runtime's basic LSTM gives them through its state: the
// series' int32 constants narrowed to int16 by rounding (truncating them moves these by up to 6 quanta).
TEST(TfliteRecurrentQuantized, Int16GateFunctionsNarrowTheirConstantsByRounding)
{
    struct cPoint
    {
        // One raw value is read in two formats: 4096 is 1.0 with three integer bits and 2.0 with
        // four. The expected values are the fixed-point results, not rounded real ones: the
        // logistic of 1.0 is 23952 here, while the real function gives about 23955.
        int16_t raw, logistic3, tanh3, tanh4;
    };
    const cPoint points[] = {
        {-32768, 11, -32767, -32767},   {-20000, 243, -32767, -32767}, {-4096, 8815, -24964, -31596},
        {-1500, 13419, -11492, -20472}, {-1, 16383, -8, -24},          {1, 16384, 8, 24},
        {777, 17932, 6144, 11864},      {4096, 23952, 24964, 31596},   {12345, 31236, 32616, 32767},
        {32767, 32756, 32767, 32767},
    };
    for (const cPoint& p : points) {
        SCOPED_TRACE(p.raw);
        EXPECT_EQ(qa::logistic(qa::cFixed<3, int16_t>::fromRaw(p.raw)).raw, p.logistic3);
        EXPECT_EQ(qa::tanh(qa::cFixed<3, int16_t>::fromRaw(p.raw)).raw, p.tanh3);
        EXPECT_EQ(qa::tanh(qa::cFixed<4, int16_t>::fromRaw(p.raw)).raw, p.tanh4);
    }
}

TEST(TfliteRecurrentQuantized, BasicLstmUint8PrepareRefusesBadRecordsAndShapes)
{
    // The default case has three inputs and four units, so the weights are [16, 7] and the bias
    // [16]. The shapes and counts in the table below rely on this.
    const cBasicModel m = makeBasic({});
    using tTweak = std::function<void(cModelBuilder&)>;
    const auto scale = [](const std::string& name, float v) -> tTweak {
        // Capturing by copy lets the tweak outlive the name passed to the factory.
        return [=](cModelBuilder& b) { IntegerLstm::named(b, name).quantization->scale = {v}; };
    };
    const auto zero = [](const std::string& name, int64_t v) -> tTweak {
        return [=](cModelBuilder& b) { IntegerLstm::named(b, name).quantization->zero_point = {v}; };
    };
    const auto type = [](const std::string& name, s::TensorType v) -> tTweak {
        return [=](cModelBuilder& b) { IntegerLstm::named(b, name).type = v; };
    };
    const auto shape = [](const std::string& name, std::vector<int> v) -> tTweak {
        return [=](cModelBuilder& b) { IntegerLstm::named(b, name).shape = v; };
    };
    // Each entry spoils one aspect of a model that is otherwise valid. The reshaped weights, 8 *
    // 14, and bias, 4 * 4, keep their element counts, so the shape is what is wrong and not the
    // buffer size. The bias scale of 2^18 times 4096 gives the 2^30 multiplier.
    const std::vector<std::pair<std::string, tTweak>> bad = {
        {"input scale 1/256", scale("a_input", 1.0f / 256.0f)},
        {"input zero point 127", zero("a_input", 127)},
        {"previous output scale 1/64", scale("b_previous_output", 1.0f / 64.0f)},
        {"output zero point 0", zero("d_output", 0)},
        {"previous state 2^-12", scale("c_previous_state", 1.0f / 4096.0f)},
        {"new state 2^-10", scale("e_state", 1.0f / 1024.0f)},
        {"new state not a power of two", scale("e_state", 0.0005f)},
        {"previous state zero point 3", zero("c_previous_state", 3)},
        {"weights per channel",
         [](cModelBuilder& b) {
             // Sixteen scales are one for each weight row.
             IntegerLstm::named(b, "w").quantization->scale = std::vector<float>(16, 0.01f);
             IntegerLstm::named(b, "w").quantization->zero_point = std::vector<int64_t>(16, 128);
         }},
        {"bias without quantisation", [](cModelBuilder& b) { IntegerLstm::named(b, "bias").quantization.reset(); }},
        {"bias scale making the multiplier 2^30", scale("bias", 262144.0f)},
        {"int8 weights",
         [](cModelBuilder& b) {
             IntegerLstm::named(b, "w").type = s::TensorType_INT8;
             // Zero point 0 is the usual one for int8 weights, so the type itself is what is
             // tested.
             IntegerLstm::named(b, "w").quantization->zero_point = {0};
         }},
        {"int16 concatenation", type("f_concatenation", IntegerLstm::kInt16)},
        {"int32 gate sums", type("g_gates", IntegerLstm::kInt32)},
        {"int16 output", type("d_output", IntegerLstm::kInt16)},
        {"previous state of another batch", shape("c_previous_state", {2, 4})},
        {"weights of another width", shape("w", {8, 14})},
        {"bias of rank 2", shape("bias", {4, 4})},
        {"previous output of rank 1", shape("b_previous_output", {4})},
        {"four inputs", [](cModelBuilder& b) { b.graph().operators[0]->inputs.pop_back(); }},
    };
    for (const auto& [label, tweak] : bad) {
        SCOPED_TRACE(label);
        expectRefusedAtAllocation(basicModelBytes(m, tweak), "LSTM");
    }
}

// The reference kernels treat only int8 activations as integer LSTMs: with int16 ones they want float32 biases
// and refuse the model at prepare, so this interpreter refuses them too, whatever the bias.
TEST(TfliteRecurrentQuantized, Int16ActivationLstmIsRefused)
{
    IntegerLstm::cCase c;
    const IntegerLstm::cModel m = IntegerLstm::makeModel(c);
    const auto to16 = [](cModelBuilder& b) {
        for (const char* name : {"x", "output_state", "y", "hidden"}) {
            IntegerLstm::named(b, name).type = IntegerLstm::kInt16;
            IntegerLstm::named(b, name).quantization->scale = {1.0f / 4096.0f};
            IntegerLstm::named(b, name).quantization->zero_point = {0};
        }
    };
    // Converts the activations first, then points operands 12 to 15, the four gate biases, at new
    // int64 constants. Together with the plain conversion this covers both bias types.
    const auto wideBias = [&](cModelBuilder& b) {
        to16(b);
        auto& op = *b.graph().operators[0];
        for (int g = 0; g < 4; ++g)
            op.inputs[static_cast<size_t>(12 + g)] =
                b.values("b64_" + std::to_string(g), s::TensorType_INT64, {c.cells}, std::vector<int64_t>(4, 100));
    };
    expectRefusedAtAllocation(IntegerLstm::modelBytes(m, to16), "UNIDIRECTIONAL_SEQUENCE_LSTM");
    expectRefusedAtAllocation(IntegerLstm::modelBytes(m, wideBias), "UNIDIRECTIONAL_SEQUENCE_LSTM");
}
} // namespace
