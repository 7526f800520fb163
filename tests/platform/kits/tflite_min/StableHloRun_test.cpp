// The StableHLO operators that reduce, draw and call: reduce window against its definition, the random bit
// generator bit-exact against ThreeFry and Philox written here from their published definition, CASE and COMPOSITE
// calling subgraphs, and the builder's and prepare's refusals of malformed windows, states and calls.

#include "tests/platform/kits/tflite_min/StableHloCases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace StableHloRunCases {
using namespace StableHloCases;
// Declared here: the batched test files bring other F and I32 into the enclosing scope.
constexpr auto F = tfs::TensorType_FLOAT32;
constexpr auto I32 = tfs::TensorType_INT32;
// Default reduction of the refusal models below, so a case that changes nothing but the window
// attributes still carries a body the operator takes.
constexpr auto kAdd = tfs::BuiltinOperator_STABLEHLO_ADD;
constexpr auto U64 = tfs::TensorType_UINT64;

// ---- STABLEHLO_REDUCE_WINDOW and REDUCE_WINDOW.

struct cWindowSpec
{
    // The first four hold one entry per dimension. The padding holds two, low then high,
    // flattened: dimension d reads padding[2 * d] and padding[2 * d + 1]. A negative padding
    // crops.
    std::vector<int64_t> window, strides, baseDilations, windowDilations, padding;
};

// The reduce window by its definition: the input spread and padded into a new array of init values first, then
// every window folded in row-major order.
std::vector<double> reduceWindowReference(const std::vector<double>& x, const std::vector<int>& in,
                                          const cWindowSpec& w, double init,
                                          const std::function<double(double, double)>& op, std::vector<int>& outDims)
{
    const size_t rank = in.size();
    std::vector<int64_t> padded(rank);
    // Spreading leaves baseDilation - 1 holes between neighbours and none after the last element,
    // hence (in - 1) * dilation + 1. For 3 elements, dilation 2 and padding 0 and 1 that is 2 * 2
    // + 1 + 0 + 1 = 6.
    for (size_t d = 0; d < rank; ++d)
        padded[d] = (in[d] - 1) * w.baseDilations[d] + 1 + w.padding[2 * d] + w.padding[2 * d + 1];
    size_t total = 1;
    for (const int64_t d : padded)
        total *= static_cast<size_t>(d);
    // Holes and padding are never written below, so they keep init and take part in the fold. An
    // init that is no identity of the reduction, such as 1 for a sum, therefore shows in the
    // results.
    std::vector<double> big(total, init);
    for (size_t i = 0; i < x.size(); ++i) {
        size_t rest = i, flat = 0;
        std::vector<int64_t> c(rank);
        // Splits the row-major index into coordinates, last dimension first: i = 7 in {3, 4} gives
        // c[1] = 3, then c[0] = 1. The test before the decrement ends the loop at 0, which an
        // unsigned d >= 0 could not do.
        for (size_t d = rank; d-- > 0;) {
            c[d] = static_cast<int64_t>(rest % static_cast<size_t>(in[d]));
            rest /= static_cast<size_t>(in[d]);
        }
        // Negative padding can push an element out at either end. With 5 rows and padding -1 and
        // -2, padded is 2 and the rows land at -1 to 3, so rows 1 and 2 alone stay. The clamp to 0
        // just keeps the unsigned cast in range; flat is not used once inside is false.
        bool inside = true;
        for (size_t d = 0; d < rank; ++d) {
            const int64_t at = c[d] * w.baseDilations[d] + w.padding[2 * d];
            inside = inside && at >= 0 && at < padded[d];
            flat = flat * static_cast<size_t>(padded[d]) + static_cast<size_t>(std::max<int64_t>(at, 0));
        }
        if (inside)
            big[flat] = x[i];
    }
    // The caller may pass the same vector again, as the loop over the older operator's functions
    // does, so the earlier dimensions have to go before the new ones are appended.
    outDims.clear();
    for (size_t d = 0; d < rank; ++d) {
        // A dilated window spans (window - 1) * dilation + 1 cells: 3 taps at dilation 2 span 5.
        // In 8 padded cells with stride 1 it fits (8 - 5) / 1 + 1 = 4 times.
        const int64_t extent = (w.window[d] - 1) * w.windowDilations[d] + 1;
        // A window that does not fit needs its own answer because integer division rounds towards
        // zero: 2 cells, extent 3 and stride 2 would give -1 / 2 + 1 = 1 instead of 0.
        outDims.push_back(padded[d] < extent ? 0 : static_cast<int>((padded[d] - extent) / w.strides[d] + 1));
    }
    std::vector<double> out;
    std::vector<int64_t> o(rank, 0);
    size_t count = 1;
    for (const int d : outDims)
        count *= static_cast<size_t>(d);
    // One output dimension of 0 makes count 0, so the loop is skipped and the remainders by
    // outDims[d] below are not taken with a zero divisor.
    for (size_t i = 0; i < count; ++i) {
        size_t rest = i;
        for (size_t d = rank; d-- > 0;) {
            o[d] = static_cast<int64_t>(rest % static_cast<size_t>(outDims[d]));
            rest /= static_cast<size_t>(outDims[d]);
        }
        size_t taps = 1;
        for (const int64_t k : w.window)
            taps *= static_cast<size_t>(k);
        // The fold starts from init even when the window also covers init cells. In the base
        // dilation case the first window holds one element, -4, and three init cells of 1, so the
        // sum is 1 + 1 - 4 + 1 + 1 = 0.
        double acc = init;
        for (size_t t = 0; t < taps; ++t) {
            size_t r = t, flat = 0;
            std::vector<int64_t> k(rank);
            for (size_t d = rank; d-- > 0;) {
                k[d] = static_cast<int64_t>(r % static_cast<size_t>(w.window[d]));
                r /= static_cast<size_t>(w.window[d]);
            }
            // Output position times stride gives the window's corner, tap times dilation the
            // offset in it. No bounds check is needed: outDims counts just the windows that fit.
            // With 5 cells, extent 3 and stride 2 the last tap reads 1 * 2 + 1 * 2 = 4, the last
            // cell.
            for (size_t d = 0; d < rank; ++d)
                flat = flat * static_cast<size_t>(padded[d]) +
                       static_cast<size_t>(o[d] * w.strides[d] + k[d] * w.windowDilations[d]);
            acc = op(acc, big[flat]);
        }
        out.push_back(acc);
    }
    return out;
}

// A model whose one graph input is x; the init value is a constant in it. The caller gives the
// output shape, which for the runs comes from reduceWindowReference. The body lists the operators
// of the reduction subgraph in order.
tBytes stablehloWindowModel(tfs::TensorType type, const std::vector<int>& in, const std::vector<int>& out,
                            const cWindowSpec& w, const std::vector<tfs::BuiltinOperator>& body, int32_t init)
{
    cModelBuilder m;
    const int x = m.tensor("x", type, in);
    const int v = type == F ? m.floats("init", {}, {static_cast<float>(init)}) : m.ints("init", {}, {init});
    const int y = m.tensor("y", type, out);
    cModelBuilder reduction;
    {
        const int a = reduction.tensor("a", type, {});
        const int b = reduction.tensor("b", type, {});
        // Chains the operators, each folding b into the result so far: two additions give r0 = a +
        // b and r1 = r0 + b. An empty body makes a itself the output. The refusal cases use both
        // to get bodies that are not exactly one operator.
        int last = a;
        for (size_t k = 0; k < body.size(); ++k) {
            const int r = reduction.tensor("r" + std::to_string(k), type, {});
            reduction.op(body[k], {last, b}, {r});
            last = r;
        }
        reduction.io({a, b}, {last});
    }
    tfs::StablehloReduceWindowOptionsT o;
    o.window_dimensions = w.window;
    o.window_strides = w.strides;
    o.base_dilations = w.baseDilations;
    o.window_dilations = w.windowDilations;
    o.padding = w.padding;
    // The reduction becomes a further subgraph of the same model and is referred to by index, so
    // it has to be added before the options are handed to the operator.
    o.body_subgraph_index = addSubgraph(m, reduction);
    m.op(tfs::BuiltinOperator_STABLEHLO_REDUCE_WINDOW, {x, v}, {y}).builtin_options_2.Set(o);
    m.io({x}, {y});
    return m.finish();
}

// REDUCE_WINDOW takes window, strides and dilations as int64 operands and has no place here for
// base dilations or padding: those two fields of w are ignored, so a caller comparing with the
// reference must leave them at 1 and 0.
tBytes olderWindowModel(const std::vector<int>& in, const std::vector<int>& out, const cWindowSpec& w,
                        tfs::ReduceWindowFunction f, bool constantWindow = true)
{
    cModelBuilder m;
    const int x = m.tensor("x", I32, in);
    // Lies below every input the run test feeds (-8 to 8), so it shows whether init is folded in:
    // a sum shifts by -1000, a minimum becomes -1000 and a maximum leaves it behind.
    const int v = m.ints("init", {}, {-1000});
    const auto rank = static_cast<int>(in.size());
    // Without constant data the window becomes a second graph input, listed in io below, and its
    // values are unknown when the tensors are allocated. The refusal test relies on that.
    const int shape = constantWindow ? m.values("window", tfs::TensorType_INT64, {rank}, w.window)
                                     : m.tensor("window", tfs::TensorType_INT64, {rank});
    const int strides = m.values("strides", tfs::TensorType_INT64, {rank}, w.strides);
    const int dilations = m.values("dilations", tfs::TensorType_INT64, {rank}, w.windowDilations);
    const int y = m.tensor("y", I32, out);
    tfs::ReduceWindowOptionsT o;
    o.reduce_function = f;
    m.op(tfs::BuiltinOperator_REDUCE_WINDOW, {x, v, shape, strides, dilations}, {y}).builtin_options_2.Set(o);
    m.io(constantWindow ? std::vector<int>{x} : std::vector<int>{x, shape}, {y});
    return m.finish();
}

// For both operators the reference runs first, since it also yields the output shape the model is
// declared with. The interpreter's results are then compared exactly, which holds because the
// inputs are small integers that float represents without rounding.
TEST(TfliteStableHlo, ReduceWindowFoldsEveryWindowAsTheDefinitionSpreadsAndPads)
{
    using B = tfs::BuiltinOperator;
    const auto add = [](double a, double b) { return a + b; };
    const auto max = [](double a, double b) { return a >= b ? a : b; };
    const auto mul = [](double a, double b) { return a * b; };
    // The body and op must name the same reduction, one for the model and one for the reference.
    // The init is an integer that both sides convert to their own type.
    struct cCase
    {
        const char* label;
        std::vector<int> in;
        cWindowSpec w;
        B body;
        std::function<double(double, double)> op;
        int32_t init;
    };
    // Each window spec lists window, strides, base dilations, window dilations and padding. The
    // oversized window gives the shape {0, 2}: 3 rows do not fit into 2, while the columns still
    // fit twice. Allocation and the run have to succeed on that empty output as well.
    const cCase cases[] = {
        {"2x2 sums, stride 2 across",
         {3, 4},
         {{2, 2}, {1, 2}, {1, 1}, {1, 1}, {0, 0, 0, 0}},
         B::BuiltinOperator_STABLEHLO_ADD,
         add,
         0},
        {"max over a dilated window with padding",
         {4, 5},
         {{2, 3}, {2, 1}, {1, 1}, {2, 2}, {1, 0, 2, 1}},
         B::BuiltinOperator_STABLEHLO_MAXIMUM,
         max,
         -100},
        {"base dilation spreads the input, the holes hold the init value",
         {3, 3},
         {{2, 2}, {1, 1}, {2, 3}, {1, 1}, {0, 1, 1, 0}},
         B::BuiltinOperator_ADD,
         add,
         1},
        {"negative padding crops",
         {5, 4},
         {{2, 1}, {1, 1}, {1, 1}, {1, 1}, {-1, -2, 0, -1}},
         B::BuiltinOperator_STABLEHLO_MULTIPLY,
         mul,
         1},
        {"a window larger than the input leaves no output",
         {2, 2},
         {{3, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}},
         B::BuiltinOperator_STABLEHLO_ADD,
         add,
         0},
        {"rank 3",
         {2, 3, 4},
         {{1, 2, 3}, {1, 1, 1}, {2, 1, 1}, {1, 2, 1}, {0, 1, 0, 0, 1, 1}},
         B::BuiltinOperator_MAXIMUM,
         max,
         -7},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        size_t n = 1;
        for (const int d : c.in)
            n *= static_cast<size_t>(d);
        std::vector<float> x(n);
        std::vector<double> xd(n);
        // Gives -4, 3, -1, 6 and so on, within -4 to 6 and unsorted, so a maximum is not simply a
        // window's last element. The cast comes before the subtraction because the remainder is
        // unsigned and would wrap below 0.
        for (size_t i = 0; i < n; ++i)
            xd[i] = x[i] = static_cast<float>((i * 7) % 11) - 4.0f;
        std::vector<int> outDims;
        const std::vector<double> want = reduceWindowReference(xd, c.in, c.w, c.init, c.op, outDims);
        const tBytes model = stablehloWindowModel(F, c.in, outDims, c.w, {c.body}, c.init);
        // One seed stands for the operator: the case that combines a stride, a window dilation and
        // uneven padding.
        if (std::string(c.label) == "max over a dilated window with padding")
            writeSeed("op_stablehlo_reduce_window", model);
        cRun run(model);
        // This covers the build too: cRun leaves allocate at kTfLiteError when there is no
        // interpreter to allocate.
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        setInput(run.interpreter(), 0, x);
        ASSERT_EQ(run.invoke(std::string("stablehlo reduce window, ") + c.label), kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(dimsOfOutput(run.interpreter(), 0), outDims);
        const std::vector<float> got = outputOf<float>(run.interpreter(), 0);
        // Stops here on a different size, as the loop below indexes got by the length of want.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], static_cast<float>(want[i])) << i;
    }
    // The older operator: constant int64 window parameters, the reduction in its options.
    const cWindowSpec w = {{2, 2}, {1, 2}, {1, 1}, {2, 1}, {0, 0, 0, 0}};
    // With w the window spans 3 rows and 2 columns, so the output is {(4 - 3) / 1 + 1, (5 - 2) / 2
    // + 1} = {2, 2}. The windows start at columns 0 and 2, and the last column is read by none of
    // them.
    const std::vector<int> in = {4, 5};
    std::vector<int> outDims;
    std::vector<double> xd(20);
    std::vector<int32_t> x(20);
    // As above the cast precedes the subtraction; the values run from -8 to 8, and double holds
    // them and their sums exactly.
    for (size_t i = 0; i < 20; ++i)
        xd[i] = x[i] = static_cast<int32_t>((i * 13) % 17) - 8;
    const std::pair<tfs::ReduceWindowFunction, std::function<double(double, double)>> functions[] = {
        {tfs::ReduceWindowFunction_ADD, add},
        {tfs::ReduceWindowFunction_MAXIMUM, max},
        {tfs::ReduceWindowFunction_MINIMUM, [](double a, double b) { return a <= b ? a : b; }},
        {tfs::ReduceWindowFunction_ANY, [](double a, double b) { return (a != 0 || b != 0) ? 1.0 : 0.0; }},
    };
    for (const auto& [f, op] : functions) {
        SCOPED_TRACE(tfs::EnumNameReduceWindowFunction(f));
        // The -1000 has to match the constant in olderWindowModel. Being nonzero it also counts as
        // true for ANY, whose expected value is therefore 1 in each window.
        const std::vector<double> want = reduceWindowReference(xd, in, w, -1000, op, outDims);
        const tBytes model = olderWindowModel(in, outDims, w, f);
        if (f == tfs::ReduceWindowFunction_MAXIMUM)
            writeSeed("op_reduce_window", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        setInput(run.interpreter(), 0, x);
        ASSERT_EQ(run.invoke(std::string("reduce window ") + tfs::EnumNameReduceWindowFunction(f)), kTfLiteOk)
            << run.reporter.fLast;
        const std::vector<int32_t> got = outputOf<int32_t>(run.interpreter(), 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], static_cast<int32_t>(want[i])) << i;
    }
}

// Two places refuse. Bad attributes and bodies pass the builder and fail in AllocateTensors under
// the operator's name; a bad body subgraph index fails in the builder, before an interpreter
// exists.
TEST(TfliteStableHlo, ReduceWindowAttributesAndBodiesOutsideWhatItTakesAreRefused)
{
    using B = tfs::BuiltinOperator;
    const auto ADD = B::BuiltinOperator_STABLEHLO_ADD;
    // A spec that suits the {3, 3} input and {2, 2} output used below. Each attribute case departs
    // from it in one field, so the refusal can be put down to that field.
    const cWindowSpec good = {{2, 2}, {1, 1}, {1, 1}, {1, 1}, {0, 0, 0, 0}};
    // Works on a copy of good, so the cases do not affect each other. The declared output stays
    // {2, 2} whatever the change.
    const auto with = [&](const std::function<void(cWindowSpec&)>& change, std::vector<B> body = {kAdd},
                          tfs::TensorType type = F) {
        cWindowSpec w = good;
        change(w);
        return stablehloWindowModel(type, {3, 3}, {2, 2}, w, body, 0);
    };
    const std::pair<const char*, tBytes> cases[] = {
        {"a window of 0", with([](cWindowSpec& w) { w.window[1] = 0; })},
        {"a stride of 0", with([](cWindowSpec& w) { w.strides[0] = 0; })},
        {"a negative base dilation", with([](cWindowSpec& w) { w.baseDilations[0] = -1; })},
        {"a window dilation beyond 32 bits", with([](cWindowSpec& w) { w.windowDilations[0] = int64_t{1} << 40; })},
        {"one padding per dimension", with([](cWindowSpec& w) {
             // Two values for two dimensions, where a low and a high one for each makes four.
             w.padding = {0, 0};
         })},
        {"a padding cropping below 0", with([](cWindowSpec& w) {
             // Cropping 4 from 3 rows leaves (3 - 1) * 1 + 1 - 4 + 0 = -1 cells, a negative size
             // rather than an empty one.
             w.padding = {-4, 0, 0, 0};
         })},
        {"too few windows", with([](cWindowSpec& w) { w.window = {2}; })},
        {"a body of two operators", with([](cWindowSpec&) {}, {ADD, ADD})},
        {"a body of no operator", with([](cWindowSpec&) {}, {})},
        {"a body of another operator", with([](cWindowSpec&) {}, {B::BuiltinOperator_SUB})},
        {"a bool sum", with([](cWindowSpec&) {}, {ADD}, tfs::TensorType_BOOL)},
        {"an older window the graph computes",
         olderWindowModel({3, 3}, {2, 2}, good, tfs::ReduceWindowFunction_ADD, false)},
        {"an older window without a reduce function",
         olderWindowModel({3, 3}, {2, 2}, good, tfs::ReduceWindowFunction_UNSUPPORTED)},
    };
    for (const auto& [label, model] : cases) {
        SCOPED_TRACE(label);
        cRun run(model);
        // Asserted so that the failure below is known to come from allocation and not from a model
        // the builder had already turned down.
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        // Searched for anywhere in the message, since STABLEHLO_REDUCE_WINDOW ends in the same
        // text and one check serves both operators. The first message collected is the one tested;
        // later ones are left open.
        EXPECT_NE(run.reporter.fAll.front().find("REDUCE_WINDOW: "), std::string::npos) << run.reporter.fAll.front();
    }
    // The model has two subgraphs, 0 the main graph and 1 the reduction. So 2 is one past the end,
    // -1 is negative, and 0 would make the main graph its own reduction.
    for (const int index : {2, -1, 0}) {
        SCOPED_TRACE(index);
        tfs::ModelT m;
        const tBytes bytes = with([](cWindowSpec&) {});
        // stablehloWindowModel fills in a correct index, so the finished model is unpacked into
        // objects, changed there and packed again.
        tfs::GetModel(bytes.data())->UnPackTo(&m);
        m.subgraphs[0]->operators[0]->builtin_options_2.AsStablehloReduceWindowOptions()->body_subgraph_index = index;
        cRun run(cModelBuilder::pack(m));
        EXPECT_EQ(run.build, kTfLiteError);
        // Finding the prefix with a search that may start at position 0 alone is a starts-with
        // test.
        EXPECT_EQ(run.reporter.fLast.rfind("InterpreterBuilder: ", 0), 0u) << run.reporter.fLast;
    }
}

// ---- STABLEHLO_RNG_BIT_GENERATOR against the generators as Salmon et al. (SC 2011) define them.

// Threefry-2x32, 20 rounds: rotation schedule R[r mod 8], the key injected after every fourth round with the
// parity word 0x1BD11BDA and the injection count.
std::array<uint32_t, 2> threefryReference(std::array<uint32_t, 2> key, std::array<uint32_t, 2> x)
{
    const uint32_t rotation[8] = {13, 15, 26, 6, 17, 29, 16, 24};
    // The third key word ties both key words to the parity word. The injections then walk
    // cyclically through the three.
    const uint32_t ks[3] = {key[0], key[1], 0x1BD11BDAu ^ key[0] ^ key[1]};
    // The shift by 32 - r is defined because the rotations in the table run from 6 to 29; a
    // rotation of 0 would shift by the full 32 bits.
    const auto rotl = [](uint32_t v, uint32_t r) { return (v << r) | (v >> (32 - r)); };
    x[0] += ks[0];
    x[1] += ks[1];
    for (uint32_t r = 0; r < 20; ++r) {
        x[0] += x[1];
        x[1] = rotl(x[1], rotation[r % 8]) ^ x[0];
        // True after rounds 3, 7, 11, 15 and 19, giving s = 1 to 5. For s = 1 the words added are
        // ks[1] and ks[2] + 1, for s = 5 they are ks[2] and ks[0] + 5. The last injection follows
        // the last round, so it is part of the result. Sums wrap in 32 bits as intended.
        if (r % 4 == 3) {
            const uint32_t s = r / 4 + 1;
            x[0] += ks[s % 3];
            x[1] += ks[(s + 1) % 3] + s;
        }
    }
    return x;
}

// Philox-4x32, 10 rounds: two 32x32 -> 64 products per round, the Weyl key schedule between rounds.
std::array<uint32_t, 4> philoxReference(std::array<uint32_t, 2> key, std::array<uint32_t, 4> x)
{
    for (int r = 0; r < 10; ++r) {
        // The first round uses the key as given, so ten rounds advance it nine times.
        if (r > 0) {
            key[0] += 0x9E3779B9u;
            key[1] += 0xBB67AE85u;
        }
        // The constants are widened first, otherwise the product would be cut to 32 bits and the
        // high half used below lost. Both products are taken before x changes.
        const uint64_t a = uint64_t{0xD2511F53u} * x[0], b = uint64_t{0xCD9E8D57u} * x[2];
        // The right side is built completely from the old words before the assignment, so x[1] and
        // x[3] are still those of the previous round.
        x = {static_cast<uint32_t>(b >> 32) ^ x[1] ^ key[0], static_cast<uint32_t>(b),
             static_cast<uint32_t>(a >> 32) ^ x[3] ^ key[1], static_cast<uint32_t>(a)};
    }
    return x;
}

// These two functions are the yardstick for the operator below, so they are pinned to outside
// answers first. If this test holds and the draws differ, the difference lies in the operator or
// in how expectedWords lays out state and counter.
TEST(TfliteStableHlo, TheTestsGeneratorsGiveThePublishedAnswers)
{
    // The known-answer vectors published with the generators (zeros, all ones, digits of pi).
    EXPECT_EQ(threefryReference({0, 0}, {0, 0}), (std::array<uint32_t, 2>{0x6b200159u, 0x99ba4efeu}));
    EXPECT_EQ(threefryReference({0xffffffffu, 0xffffffffu}, {0xffffffffu, 0xffffffffu}),
              (std::array<uint32_t, 2>{0x1cb996fcu, 0xbb002be7u}));
    EXPECT_EQ(threefryReference({0x13198a2eu, 0x03707344u}, {0x243f6a88u, 0x85a308d3u}),
              (std::array<uint32_t, 2>{0xc4923a9cu, 0x483df7a0u}));
    EXPECT_EQ(philoxReference({0, 0}, {0, 0, 0, 0}),
              (std::array<uint32_t, 4>{0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}));
    EXPECT_EQ(philoxReference({0xffffffffu, 0xffffffffu}, {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}),
              (std::array<uint32_t, 4>{0x408f276du, 0x41c83b0eu, 0xa20bc7c6u, 0x6d5451fdu}));
    EXPECT_EQ(philoxReference({0xa4093822u, 0x299f31d0u}, {0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u}),
              (std::array<uint32_t, 4>{0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}));
}

// The output order matters to the callers: output 0 is the next state, of the same type and length
// as the input state, and output 1 the drawn bits.
tBytes rngModel(tfs::RngAlgorithm algorithm, int stateWords, tfs::TensorType outType, std::vector<int> outShape,
                tfs::TensorType stateType = U64)
{
    cModelBuilder m;
    const int s = m.tensor("state", stateType, {stateWords});
    const int next = m.tensor("next", stateType, {stateWords});
    const int y = m.tensor("bits", outType, outShape);
    tfs::StablehloRngBitGeneratorOptionsT o;
    o.algorithm = algorithm;
    m.op(tfs::BuiltinOperator_STABLEHLO_RNG_BIT_GENERATOR, {s}, {next, y}).builtin_options_2.Set(o);
    m.io({s}, {next, y});
    return m.finish();
}

// The words the reference layout draws: blocks from the counter upwards, the counter stepping in its lower 64
// bits; for Philox the counter's upper half is the third state word, or the key again when there are two.
std::vector<uint32_t> expectedWords(tfs::RngAlgorithm algorithm, const std::vector<uint64_t>& state, size_t count,
                                    uint64_t& counterAfter)
{
    // The first state word is the key, its lower half first. The counter below is split in the
    // same way.
    const std::array<uint32_t, 2> key = {static_cast<uint32_t>(state[0]), static_cast<uint32_t>(state[0] >> 32)};
    uint64_t counter = state[1];
    const uint64_t upper = state.size() == 3 ? state[2] : state[0];
    std::vector<uint32_t> words;
    // Draws whole blocks, two words for ThreeFry and four for Philox. Seven ThreeFry words take 4
    // blocks, so 8 words are drawn, the resize drops the last and the counter has moved by 4. A
    // count of 0 draws nothing and leaves the counter as it was.
    while (words.size() < count) {
        const std::array<uint32_t, 2> low = {static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32)};
        // Any other algorithm takes the Philox path, which is how the default is expected to
        // behave.
        if (algorithm == tfs::RngAlgorithm_THREEFRY) {
            for (const uint32_t w : threefryReference(key, low))
                words.push_back(w);
        } else {
            for (const uint32_t w : philoxReference(
                     key, {low[0], low[1], static_cast<uint32_t>(upper), static_cast<uint32_t>(upper >> 32)}))
                words.push_back(w);
        }
        // Wraps in 64 bits without a carry into upper. From 0xffffffffffffffff the next blocks use
        // 0 and 1, so the 10 words of the int64 case, three blocks, end with the counter at 2.
        ++counter;
    }
    words.resize(count);
    counterAfter = counter;
    return words;
}

TEST(TfliteStableHlo, RngBitGeneratorDrawsTheReferenceSequences)
{
    struct cCase
    {
        const char* label;
        tfs::RngAlgorithm algorithm;
        std::vector<uint64_t> state;
        tfs::TensorType outType;
        std::vector<int> outShape;
    };
    // The length of state also sets the size of the state tensor. In the carry case six uint64
    // values need 12 words, six blocks; the third one has the counter 0x100000000, the first with
    // a nonzero upper word.
    const cCase cases[] = {
        {"threefry, zeros, a partial last block", tfs::RngAlgorithm_THREEFRY, {0, 0}, tfs::TensorType_UINT32, {7}},
        {"threefry, the counter carries into its upper word",
         tfs::RngAlgorithm_THREEFRY,
         {0x0123456789abcdefull, 0x00000000fffffffeull},
         tfs::TensorType_UINT64,
         {2, 3}},
        {"philox, two state words", tfs::RngAlgorithm_PHILOX, {0x299f31d0a4093822ull, 5}, I32, {3, 3}},
        {"philox, three state words, the counter wrapping in 64 bits",
         tfs::RngAlgorithm_PHILOX,
         {7, 0xffffffffffffffffull, 0x0370734413198a2eull},
         tfs::TensorType_INT64,
         {5}},
        {"the default is philox", tfs::RngAlgorithm_DEFAULT, {11, 12, 13}, tfs::TensorType_UINT32, {9}},
        {"no output", tfs::RngAlgorithm_PHILOX, {1, 2}, tfs::TensorType_UINT32, {0}},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.label);
        const tBytes model = rngModel(c.algorithm, static_cast<int>(c.state.size()), c.outType, c.outShape);
        // Each of the two conditions picks out a single case of the table, so neither seed is
        // written twice.
        if (c.algorithm == tfs::RngAlgorithm_THREEFRY && c.outType == tfs::TensorType_UINT32)
            writeSeed("op_stablehlo_rng_bit_generator_threefry", model);
        if (c.state.size() == 3 && c.algorithm == tfs::RngAlgorithm_PHILOX)
            writeSeed("op_stablehlo_rng_bit_generator_philox", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        tflite::Interpreter& interpreter = run.interpreter();
        std::vector<uint64_t> state = c.state;
        // Each run's next state is the following run's state: the sequence goes on.
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            setInput(interpreter, 0, state);
            ASSERT_EQ(run.invoke(std::string("rng bit generator, ") + c.label + ", run " + std::to_string(step)),
                      kTfLiteOk)
                << run.reporter.fLast;
            // Counts 32-bit words whatever the output type is: five int64 values are 40 bytes and
            // thus 10 words. The bits are then compared as words in memory order.
            const size_t words = interpreter.output_tensor(1)->bytes / 4;
            uint64_t counterAfter = 0;
            EXPECT_EQ(outputOf<uint32_t>(interpreter, 1), expectedWords(c.algorithm, state, words, counterAfter));
            // The counter is the one word a run may change; the key and, with three words, the
            // upper half must come back untouched. With no output the whole state stays the same.
            std::vector<uint64_t> next = state;
            next[1] = counterAfter;
            EXPECT_EQ(outputOf<uint64_t>(interpreter, 0), next);
            EXPECT_EQ(dimsOfOutput(interpreter, 1), c.outShape);
            // Copied out before the next run overwrites the tensor. Expectations are worked out
            // from this same state, so one wrong step does not by itself make the later
            // comparisons fail.
            state = outputOf<uint64_t>(interpreter, 0);
        }
    }
}

TEST(TfliteStableHlo, RngBitGeneratorRefusesStatesItsAlgorithmDoesNotKeep)
{
    // The draws above use two state words for ThreeFry and two or three for Philox, held as
    // uint64. The cases step outside that in length, in algorithm value and in the types of state
    // and output.
    const std::pair<const char*, tBytes> cases[] = {
        {"threefry with three state words", rngModel(tfs::RngAlgorithm_THREEFRY, 3, I32, {4})},
        {"philox with four state words", rngModel(tfs::RngAlgorithm_PHILOX, 4, I32, {4})},
        {"philox with one state word", rngModel(tfs::RngAlgorithm_PHILOX, 1, I32, {4})},
        {"an algorithm the format does not have", rngModel(static_cast<tfs::RngAlgorithm>(7), 2, I32, {4})},
        {"an int64 state", rngModel(tfs::RngAlgorithm_PHILOX, 2, I32, {4}, tfs::TensorType_INT64)},
        {"float bits", rngModel(tfs::RngAlgorithm_PHILOX, 2, F, {4})},
    };
    for (const auto& [label, model] : cases) {
        SCOPED_TRACE(label);
        cRun run(model);
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        // The message must begin with the operator's name, which shows that its own checks refused
        // and not some other step of the allocation.
        EXPECT_EQ(run.reporter.fAll.front().rfind("STABLEHLO_RNG_BIT_GENERATOR: ", 0), 0u) << run.reporter.fAll.front();
    }
}

// ---- STABLEHLO_CASE and STABLEHLO_COMPOSITE.

// A branch of one float input [2]: x * factor, or concat(x, x) when factor is 0.
int branch(cModelBuilder& b, float factor)
{
    cModelBuilder g;
    const int x = g.tensor("x", F, {2});
    const int y = g.tensor("y", F, {factor == 0.0f ? -1 : 2}); // a concatenation declared resizable
    // Zero serves as a marker here and is passed as a literal, so the exact comparison is
    // reliable. The concatenation turns [2] into [4], which gives a branch whose output shape
    // differs from its siblings'.
    if (factor == 0.0f) {
        tfs::ConcatenationOptionsT o;
        g.op(tfs::BuiltinOperator_CONCATENATION, {x, x}, {y}, options(o));
    } else {
        elementWise(g, tfs::BuiltinOperator_MUL, x, g.floats("f", {}, {factor}), y, tfs::ActivationFunctionType_NONE);
    }
    g.io({x}, {y});
    // The index returned belongs to b, the model that calls the branch, and is valid in that model
    // alone.
    return addSubgraph(b, g);
}

// The output is declared {2} even when a factor of 0 makes one branch yield 4 elements, so that
// output has to be resized by the run. The index is consumed by the operator; a branch receives x
// alone.
tBytes caseModel(const std::vector<float>& factors)
{
    cModelBuilder b;
    const int index = b.tensor("index", I32, {});
    const int x = b.tensor("x", F, {2});
    const int y = b.tensor("y", F, {2});
    tfs::StablehloCaseOptionsT o;
    // Subgraph 0 is the main graph, so the first factor becomes subgraph 1, the second subgraph 2.
    // The tests that alter finished models count on these numbers.
    for (const float f : factors)
        o.branch_subgraph_indices.push_back(branch(b, f));
    b.op(tfs::BuiltinOperator_STABLEHLO_CASE, {index, x}, {y}).builtin_options_2.Set(o);
    b.io({index, x}, {y});
    return b.finish();
}

tBytes compositeModel()
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {2});
    const int y = b.tensor("y", F, {2});
    tfs::StableHLOCompositeOptionsT o;
    o.name = "odml.scale";
    o.version = 1;
    // The decomposition is subgraph 1 and multiplies by 3, which makes its effect visible: 2 and
    // -0.5 must come out as 6 and -1.5.
    o.decomposition_subgraph_index = branch(b, 3.0f);
    b.op(tfs::BuiltinOperator_STABLEHLO_COMPOSITE, {x}, {y}).builtin_options_2.Set(o);
    b.io({x}, {y});
    return b.finish();
}

TEST(TfliteStableHlo, CaseRunsTheBranchItsIndexChoosesTheLastForAnyOther)
{
    // The second pass swaps the last branch for the concatenation, so the output size then depends
    // on the index chosen at run time.
    for (const bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "branches of other shapes" : "branches of one shape");
        const tBytes model = caseModel({2.0f, -1.0f, differ ? 0.0f : 10.0f});
        writeSeed(differ ? "op_stablehlo_case_other_shapes" : "op_stablehlo_case", model);
        cRun run(model);
        ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
        tflite::Interpreter& interpreter = run.interpreter();
        // Set once for all the picks below, so the runs also check that a branch leaves the
        // operator's input intact.
        setInput(interpreter, 1, std::vector<float>{1.5f, -4.0f});
        const std::vector<float> last =
            differ ? std::vector<float>{1.5f, -4.0f, 1.5f, -4.0f} : std::vector<float>{15.0f, -40.0f};
        // An index of 3, -1 or the smallest int32 runs the last branch, like 2. The closing 1
        // comes after those on purpose of order: with differing branches the output has to shrink
        // from 4 elements back to 2.
        const std::pair<int32_t, std::vector<float>> picks[] = {
            {0, {3.0f, -8.0f}}, {1, {-1.5f, 4.0f}}, {2, last},
            {3, last},          {-1, last},         {std::numeric_limits<int32_t>::min(), last},
            {1, {-1.5f, 4.0f}},
        };
        for (const auto& [index, want] : picks) {
            SCOPED_TRACE(index);
            *interpreter.typed_input_tensor<int32_t>(0) = index;
            ASSERT_EQ(run.invoke(std::string("stablehlo case, ") + (differ ? "branches of other shapes" : "one shape") +
                                 ", index " + std::to_string(index)),
                      kTfLiteOk)
                << run.reporter.fLast;
            // The vector's length comes from the tensor's current byte size, so an output left at
            // the size of an earlier run fails as well.
            EXPECT_EQ(outputOf<float>(interpreter, 0), want);
        }
    }
}

TEST(TfliteStableHlo, CompositeRunsItsDecomposition)
{
    const tBytes model = compositeModel();
    writeSeed("op_stablehlo_composite", model);
    cRun run(model);
    ASSERT_EQ(run.allocate, kTfLiteOk) << run.reporter.fLast;
    setInput(run.interpreter(), 0, std::vector<float>{2.0f, -0.5f});
    ASSERT_EQ(run.invoke("stablehlo composite"), kTfLiteOk) << run.reporter.fLast;
    EXPECT_EQ(outputOf<float>(run.interpreter(), 0), (std::vector<float>{6.0f, -1.5f}));
}

TEST(TfliteStableHlo, TheBuilderChecksEveryCaseAndCompositeCall)
{
    // The model functions above produce consistent calls only, so malformed ones are made by
    // unpacking a finished model, changing its objects and packing it again. The bytes come in by
    // value, leaving nothing shared between cases.
    const auto mutated = [](tBytes bytes, const std::function<void(tfs::ModelT&)>& change) {
        tfs::ModelT m;
        tfs::GetModel(bytes.data())->UnPackTo(&m);
        change(m);
        return cModelBuilder::pack(m);
    };
    // Relies on the call being the sole operator of the main graph. The reference points into m,
    // so changes through it end up in the packed model.
    const auto caseOf = [](tfs::ModelT& m) -> tfs::StablehloCaseOptionsT& {
        return *m.subgraphs[0]->operators[0]->builtin_options_2.AsStablehloCaseOptions();
    };
    const auto compositeOf = [](tfs::ModelT& m) -> tfs::StableHLOCompositeOptionsT& {
        return *m.subgraphs[0]->operators[0]->builtin_options_2.AsStableHLOCompositeOptions();
    };
    // With two branches the subgraphs are 0 to 2, which makes 3 the first index out of range; the
    // composite has 0 and 1, so there it is 2. Index 0 would have the main graph call itself.
    const std::pair<const char*, tBytes> cases[] = {
        {"a branch index out of range",
         mutated(caseModel({1.0f, 2.0f}), [&](auto& m) { caseOf(m).branch_subgraph_indices[1] = 3; })},
        {"a negative branch index",
         mutated(caseModel({1.0f, 2.0f}), [&](auto& m) { caseOf(m).branch_subgraph_indices[0] = -1; })},
        {"a branch that is the model itself",
         mutated(caseModel({1.0f, 2.0f}), [&](auto& m) { caseOf(m).branch_subgraph_indices[1] = 0; })},
        {"a case without options",
         mutated(caseModel({1.0f}), [&](auto& m) { m.subgraphs[0]->operators[0]->builtin_options_2.Reset(); })},
        {"a branch output of another type",
         mutated(caseModel({1.0f, 2.0f}),
                 [&](auto& m) { m.subgraphs[2]->tensors[m.subgraphs[2]->outputs[0]]->type = I32; })},
        {"a branch with another count of inputs",
         mutated(caseModel({1.0f, 2.0f}), [&](auto& m) { m.subgraphs[1]->inputs.clear(); })},
        {"a decomposition out of range",
         mutated(compositeModel(), [&](auto& m) { compositeOf(m).decomposition_subgraph_index = 2; })},
        {"a composite of itself",
         mutated(compositeModel(), [&](auto& m) { compositeOf(m).decomposition_subgraph_index = 0; })},
        {"a decomposition input of another type",
         mutated(compositeModel(), [&](auto& m) { m.subgraphs[1]->tensors[m.subgraphs[1]->inputs[0]]->type = I32; })},
        {"a composite without options",
         mutated(compositeModel(), [&](auto& m) { m.subgraphs[0]->operators[0]->builtin_options_2.Reset(); })},
        {"a decomposition calling the composite again", mutated(compositeModel(),
                                                                [&](auto& m) {
                                                                    // The operator is copied with its options, so the
                                                                    // copy still names subgraph 1 as its decomposition.
                                                                    // Placed inside subgraph 1 it makes that subgraph
                                                                    // call itself, a loop that does not pass through the
                                                                    // main graph.
                                                                    auto copy = std::make_unique<tfs::OperatorT>(
                                                                        *m.subgraphs[0]->operators[0]);
                                                                    auto& body = *m.subgraphs[1];
                                                                    // Tensor indices count within one subgraph, so the
                                                                    // copy must be pointed at the body's own input and
                                                                    // output.
                                                                    copy->inputs = body.inputs;
                                                                    copy->outputs = body.outputs;
                                                                    // The multiplication goes, leaving the recursive
                                                                    // call as the one operator that writes the body's
                                                                    // output.
                                                                    body.operators.clear();
                                                                    body.operators.push_back(std::move(copy));
                                                                })},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        cCollectingReporter reporter;
        auto loaded = load(bytes, &reporter);
        // A refused build leaves no interpreter behind and reports exactly once, so the message
        // checked is the one that explains the refusal.
        EXPECT_EQ(loaded->status, kTfLiteError);
        EXPECT_EQ(loaded->interpreter, nullptr);
        EXPECT_EQ(reporter.fCount, 1);
        EXPECT_EQ(reporter.fLast.rfind("InterpreterBuilder: ", 0), 0u) << reporter.fLast;
    }
    // Refused at allocation: an index that is no int32 scalar, and a case with no branch.
    const std::pair<const char*, tBytes> prepared[] = {
        {"a float index",
         mutated(caseModel({1.0f}), [&](auto& m) { m.subgraphs[0]->tensors[m.subgraphs[0]->inputs[0]]->type = F; })},
        {"an index of two elements",
         mutated(caseModel({1.0f}), [&](auto& m) { m.subgraphs[0]->tensors[m.subgraphs[0]->inputs[0]]->shape = {2}; })},
        {"no branch", mutated(caseModel({1.0f}), [&](auto& m) { caseOf(m).branch_subgraph_indices.clear(); })},
    };
    for (const auto& [label, bytes] : prepared) {
        SCOPED_TRACE(label);
        cRun run(bytes);
        // The builder lets these through: the calls it checks are intact or, with no branch,
        // absent. What is wrong is left to the operator's own preparation, whose name the message
        // must start with.
        ASSERT_EQ(run.build, kTfLiteOk) << run.reporter.fLast;
        EXPECT_EQ(run.allocate, kTfLiteError);
        EXPECT_EQ(run.reporter.fAll.front().rfind("STABLEHLO_CASE: ", 0), 0u) << run.reporter.fAll.front();
    }
}
} // namespace StableHloRunCases
