// Subgraphs, control flow and resource variables: WHILE (with values whose shape the body changes), IF, CALL_ONCE
// with VAR_HANDLE, READ_VARIABLE and ASSIGN_VARIABLE, the checks the builder makes of every call, and the failures
// only a run can meet (a loop past its bound, a variable read before it was assigned); hostile models of each bound.

#include "platform/kits/tflite_min/KernelUtil.h"
#include "tests/platform/kits/tflite_min/InterpreterTestAccess.h"
#include "tests/platform/kits/tflite_min/RecordedCases.h"
#include "tests/support/TinyTfliteGraphs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

namespace ControlFlowCases {
using namespace TinyTflite;
namespace tfs = tflite::schema;
constexpr auto F = tfs::TensorType_FLOAT32;
constexpr auto I32 = tfs::TensorType_INT32;

std::vector<int> dimsOfTensor(const TfLiteTensor* t)
{
    return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
}

// x [n] float, step int32: while step < limit, x = concat(x, x * 0.5) when growing, else x = x * 0.5 + 1; step+1.
// A growing body declares its output resizable, as the converter does, unless told not to.
tBytes loopModel(int32_t limit, bool growing, int n = 2, bool declareGrowth = true)
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {n});
    const int step = b.tensor("step", I32, {});
    const int xOut = b.tensor("x_out", F, {n});
    const int stepOut = b.tensor("step_out", I32, {});
    const int cond = countingCondition(b, {{F, {n}}, {I32, {}}}, 1, limit);
    cModelBuilder body;
    {
        const int bx = body.tensor("x", F, {n});
        const int bs = body.tensor("step", I32, {});
        const int half = body.tensor("half", F, {n});
        elementWise(body, tfs::BuiltinOperator_MUL, bx, body.floats("h", {}, {0.5f}), half,
                    tfs::ActivationFunctionType_NONE);
        const int next = body.tensor("next", F, {growing ? (declareGrowth ? -1 : 2 * n) : n});
        if (growing) {
            tfs::ConcatenationOptionsT o;
            o.axis = 0;
            body.op(tfs::BuiltinOperator_CONCATENATION, {bx, half}, {next}, options(o));
        } else {
            elementWise(body, tfs::BuiltinOperator_ADD, half, body.floats("one", {}, {1.0f}), next,
                        tfs::ActivationFunctionType_NONE);
        }
        const int nextStep = body.tensor("next_step", I32, {});
        elementWise(body, tfs::BuiltinOperator_ADD, bs, body.ints("inc", {}, {1}), nextStep,
                    tfs::ActivationFunctionType_NONE);
        body.io({bx, bs}, {next, nextStep});
    }
    const int bodyIndex = addSubgraph(b, body);
    b.op(tfs::BuiltinOperator_WHILE, {x, step}, {xOut, stepOut}, whileOptions(cond, bodyIndex));
    b.io({x, step}, {xOut, stepOut});
    return b.finish();
}

std::unique_ptr<cLoaded> ready(const tBytes& bytes, cCollectingReporter& reporter)
{
    auto loaded = load(bytes, &reporter);
    EXPECT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    if (loaded->interpreter != nullptr) {
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
    }
    return loaded;
}

TEST(TfliteControlFlow, WhileCarriesItsValuesAndResizesThoseTheBodyGrows)
{
    for (const bool growing : {false, true}) {
        SCOPED_TRACE(growing ? "growing" : "same shape");
        cCollectingReporter reporter;
        auto loaded = ready(loopModel(3, growing), reporter);
        ASSERT_NE(loaded->interpreter, nullptr);
        tflite::Interpreter& interpreter = *loaded->interpreter;
        for (const int32_t start : {0, 2, 5, 1}) {
            SCOPED_TRACE(start);
            // A new allocation after runs sizes the loop's values again from the body it calls.
            if (start == 1) {
                ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
            }
            interpreter.typed_input_tensor<float>(0)[0] = 4.0f;
            interpreter.typed_input_tensor<float>(0)[1] = -2.0f;
            *interpreter.typed_input_tensor<int32_t>(1) = start;
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
            recordCase(*loaded, std::string("while, ") + (growing ? "growing" : "same shape") + " from " +
                                    std::to_string(start));
            std::vector<double> want = {4.0, -2.0};
            for (int32_t s = start; s < 3; ++s) {
                const size_t n = want.size();
                for (size_t i = 0; i < n; ++i)
                    if (growing)
                        want.push_back(want[i] * 0.5);
                    else
                        want[i] = want[i] * 0.5 + 1.0;
            }
            EXPECT_EQ(*interpreter.typed_output_tensor<int32_t>(1), std::max(start, 3));
            const TfLiteTensor* x = interpreter.output_tensor(0);
            ASSERT_EQ(dimsOfTensor(x), std::vector<int>{static_cast<int>(want.size())});
            for (size_t i = 0; i < want.size(); ++i)
                EXPECT_EQ(x->data.f[i], want[i]) << i;
        }
    }
}

TEST(TfliteControlFlow, ALoopPastTheBoundEndsTheRun)
{
    cCollectingReporter reporter;
    auto loaded = ready(loopModel(std::numeric_limits<int32_t>::max(), false), reporter);
    ASSERT_NE(loaded->interpreter, nullptr);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    *interpreter.typed_input_tensor<int32_t>(1) = 0;
    EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
    EXPECT_EQ(reporter.fLast, "Invoke: operator 0 failed");
    // Within the bound the same model runs.
    *interpreter.typed_input_tensor<int32_t>(1) = std::numeric_limits<int32_t>::max() - 65536;
    EXPECT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    *interpreter.typed_input_tensor<int32_t>(1) = std::numeric_limits<int32_t>::max() - 65537;
    EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
}

// IF on a bool input: then x * 2 ([n]), else concat(x, x) ([2n], declared resizable unless told not to) or x + 1
// ([n]).
tBytes ifModel(bool branchesDiffer, bool declareDifference = true)
{
    cModelBuilder b;
    const int c = b.tensor("c", tfs::TensorType_BOOL, {});
    const int x = b.tensor("x", F, {2});
    const int y = b.tensor("y", F, {2});
    cModelBuilder then;
    {
        const int tx = then.tensor("x", F, {2});
        const int ty = then.tensor("y", F, {2});
        elementWise(then, tfs::BuiltinOperator_MUL, tx, then.floats("two", {}, {2.0f}), ty,
                    tfs::ActivationFunctionType_NONE);
        then.io({tx}, {ty});
    }
    cModelBuilder otherwise;
    {
        const int ex = otherwise.tensor("x", F, {2});
        const int ey = otherwise.tensor("y", F, {branchesDiffer ? (declareDifference ? -1 : 4) : 2});
        if (branchesDiffer) {
            tfs::ConcatenationOptionsT o;
            otherwise.op(tfs::BuiltinOperator_CONCATENATION, {ex, ex}, {ey}, options(o));
        } else {
            elementWise(otherwise, tfs::BuiltinOperator_ADD, ex, otherwise.floats("one", {}, {1.0f}), ey,
                        tfs::ActivationFunctionType_NONE);
        }
        otherwise.io({ex}, {ey});
    }
    const int thenIndex = addSubgraph(b, then);
    const int elseIndex = addSubgraph(b, otherwise);
    b.op(tfs::BuiltinOperator_IF, {c, x}, {y}, ifOptions(thenIndex, elseIndex));
    b.io({c, x}, {y});
    return b.finish();
}

TEST(TfliteControlFlow, IfRunsTheBranchItsConditionChooses)
{
    for (const bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "branches of other shapes" : "branches of one shape");
        cCollectingReporter reporter;
        auto loaded = ready(ifModel(differ), reporter);
        ASSERT_NE(loaded->interpreter, nullptr);
        tflite::Interpreter& interpreter = *loaded->interpreter;
        interpreter.typed_input_tensor<float>(1)[0] = 3.0f;
        interpreter.typed_input_tensor<float>(1)[1] = -1.5f;
        for (const bool c : {true, false, true}) {
            *interpreter.typed_input_tensor<bool>(0) = c;
            ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
            recordCase(*loaded, std::string("if ") + (c ? "then" : "else") + (differ ? ", other shapes" : ""));
            const std::vector<float> want = c        ? std::vector<float>{6.0f, -3.0f}
                                            : differ ? std::vector<float>{3.0f, -1.5f, 3.0f, -1.5f}
                                                     : std::vector<float>{4.0f, -0.5f};
            const TfLiteTensor* y = interpreter.output_tensor(0);
            ASSERT_EQ(dimsOfTensor(y), std::vector<int>{static_cast<int>(want.size())});
            EXPECT_EQ(std::vector<float>(y->data.f, y->data.f + want.size()), want);
        }
    }
}

// Subgraph 0: CALL_ONCE(init), then acc = acc + x through the resource variable "acc", output the sum; the init
// subgraph assigns [10, 20]. readFirst: subgraph 0 reads the variable without any initialisation.
tBytes accumulatorModel(bool withInit = true)
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {2});
    const int sum = b.tensor("sum", F, {2});
    if (withInit) {
        cModelBuilder init;
        const int h = varHandle(init, "acc");
        init.op(tfs::BuiltinOperator_ASSIGN_VARIABLE, {h, init.floats("start", {2}, {10.0f, 20.0f})}, {});
        init.io({}, {});
        const int initIndex = addSubgraph(b, init);
        b.op(tfs::BuiltinOperator_CALL_ONCE, {}, {}, callOnceOptions(initIndex));
    }
    const int h = varHandle(b, "acc");
    const int value = b.tensor("value", F, {2});
    b.op(tfs::BuiltinOperator_READ_VARIABLE, {h}, {value});
    elementWise(b, tfs::BuiltinOperator_ADD, value, x, sum, tfs::ActivationFunctionType_NONE);
    b.op(tfs::BuiltinOperator_ASSIGN_VARIABLE, {h, sum}, {});
    b.io({x}, {sum});
    return b.finish();
}

TEST(TfliteControlFlow, ResourceVariablesKeepStateAndResetToTheirInitialisation)
{
    cCollectingReporter reporter;
    auto loaded = ready(accumulatorModel(), reporter);
    ASSERT_NE(loaded->interpreter, nullptr);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    const auto run = [&](float a, float b) {
        interpreter.typed_input_tensor<float>(0)[0] = a;
        interpreter.typed_input_tensor<float>(0)[1] = b;
        EXPECT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
        const float* y = interpreter.typed_output_tensor<float>(0);
        return std::vector<float>(y, y + 2);
    };
    EXPECT_EQ(run(1, 2), (std::vector<float>{11, 22}));
    recordCase(*loaded, "call once and a resource variable, first run");
    EXPECT_EQ(run(1, 2), (std::vector<float>{12, 24}));
    EXPECT_EQ(run(-2, 0), (std::vector<float>{10, 24}));
    ASSERT_EQ(interpreter.ResetVariableTensors(), kTfLiteOk);
    EXPECT_EQ(run(1, 2), (std::vector<float>{11, 22}));
    // A new allocation keeps the variables: CALL_ONCE ran once in this interpreter's life.
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk);
    EXPECT_EQ(run(1, 1), (std::vector<float>{12, 23}));
}

// The values CALL_ONCE left share their storage with the live ones until an assignment, so the cap counts them once.
TEST(TfliteControlFlow, SavedVariableValuesShareStorageUntilAssigned)
{
    cCollectingReporter reporter;
    auto loaded = ready(accumulatorModel(), reporter);
    ASSERT_NE(loaded->interpreter, nullptr);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    const auto blocks = [&] { return tflite::InterpreterTestAccess::variableBlocks(interpreter); };
    EXPECT_EQ(blocks(), 0u);
    interpreter.typed_input_tensor<float>(0)[0] = 1.0f;
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    // The initial value (saved, one block) and the first sum (live, one block).
    EXPECT_EQ(blocks(), 2u);
    ASSERT_EQ(interpreter.ResetVariableTensors(), kTfLiteOk);
    EXPECT_EQ(blocks(), 1u);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    EXPECT_EQ(blocks(), 2u);
    EXPECT_EQ(interpreter.typed_output_tensor<float>(0)[0], 12.0f);
}

TEST(TfliteControlFlow, AVariableReadBeforeItWasAssignedFailsTheRun)
{
    cCollectingReporter reporter;
    auto loaded = ready(accumulatorModel(false), reporter);
    ASSERT_NE(loaded->interpreter, nullptr);
    EXPECT_EQ(loaded->interpreter->Invoke(), kTfLiteError);
    EXPECT_EQ(reporter.fLast, "Invoke: operator 1 failed");
}

// The model of these bytes as the change leaves it.
tBytes mutated(tBytes bytes, const std::function<void(tfs::ModelT&)>& change)
{
    tfs::ModelT m;
    tfs::GetModel(bytes.data())->UnPackTo(&m);
    change(m);
    return cModelBuilder::pack(m);
}

TEST(TfliteControlFlow, TheBuilderChecksEveryCall)
{
    const auto whileOf = [](tfs::ModelT& m) -> tfs::WhileOptionsT& {
        return *m.subgraphs[0]->operators[0]->builtin_options.AsWhileOptions();
    };
    const std::pair<const char*, tBytes> cases[] = {
        {"a body index out of range",
         mutated(loopModel(3, false), [&](auto& m) { whileOf(m).body_subgraph_index = 3; })},
        {"a negative condition index",
         mutated(loopModel(3, false), [&](auto& m) { whileOf(m).cond_subgraph_index = -1; })},
        {"a loop whose body is the model itself",
         mutated(loopModel(3, false), [&](auto& m) { whileOf(m).body_subgraph_index = 0; })},
        {"a body that runs the loop again", mutated(loopModel(3, false),
                                                    [&](auto& m) {
                                                        auto copy = std::make_unique<tfs::OperatorT>(
                                                            *m.subgraphs[0]->operators[0]);
                                                        auto& body = *m.subgraphs[2];
                                                        copy->inputs = body.inputs;
                                                        copy->outputs = body.outputs;
                                                        body.operators.clear();
                                                        body.operators.push_back(std::move(copy));
                                                    })},
        {"a while without options",
         mutated(loopModel(3, false), [&](auto& m) { m.subgraphs[0]->operators[0]->builtin_options.Reset(); })},
        {"a body output of another type",
         mutated(loopModel(3, false),
                 [&](auto& m) { m.subgraphs[2]->tensors[m.subgraphs[2]->outputs[0]]->type = I32; })},
        {"a condition with two outputs",
         mutated(loopModel(3, false), [&](auto& m) { m.subgraphs[1]->outputs.push_back(0); })},
        {"a float condition",
         mutated(loopModel(3, false), [&](auto& m) { m.subgraphs[1]->tensors[m.subgraphs[1]->outputs[0]]->type = F; })},
        {"a branch with another count of inputs",
         mutated(ifModel(false), [&](auto& m) { m.subgraphs[2]->inputs.clear(); })},
        {"an init subgraph with an input", mutated(accumulatorModel(), [&](auto& m) { m.subgraphs[1]->inputs = {0}; })},
        {"a call once of itself",
         mutated(accumulatorModel(),
                 [&](auto& m) {
                     m.subgraphs[0]->operators[0]->builtin_options.AsCallOnceOptions()->init_subgraph_index = 0;
                 })},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        cCollectingReporter reporter;
        auto loaded = load(bytes, &reporter);
        EXPECT_EQ(loaded->status, kTfLiteError);
        EXPECT_EQ(loaded->interpreter, nullptr);
        EXPECT_EQ(reporter.fCount, 1);
        EXPECT_EQ(reporter.fLast.rfind("InterpreterBuilder: ", 0), 0u) << reporter.fLast;
    }
}

// A GRU layer as the converter writes it, a WHILE over the cell, gives the numbers of the same cell unrolled into
// plain operators and of a double-precision reference, over several steps.
TEST(TfliteControlFlow, AGruLoopMatchesTheUnrolledCellAndTheReference)
{
    const cGru g = gruWeights(5, 3, 0.4f);
    constexpr int kSteps = 6;
    std::vector<float> sequence(static_cast<size_t>(kSteps * g.depth));
    for (size_t i = 0; i < sequence.size(); ++i)
        sequence[i] = std::sin(0.9f * static_cast<float>(i)) * 1.5f;
    const std::vector<float> h0 = {0.2f, -0.4f, 0.1f};
    std::vector<double> want(h0.begin(), h0.end());
    for (int t = 0; t < kSteps; ++t)
        want =
            gruStep(g, std::vector<double>(sequence.begin() + t * g.depth, sequence.begin() + (t + 1) * g.depth), want);
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "while" : "unrolled");
        cCollectingReporter reporter;
        auto loaded = ready(gruSequenceModel(g, kSteps, loop), reporter);
        ASSERT_NE(loaded->interpreter, nullptr);
        tflite::Interpreter& interpreter = *loaded->interpreter;
        std::copy(sequence.begin(), sequence.end(), interpreter.typed_input_tensor<float>(0));
        std::copy(h0.begin(), h0.end(), interpreter.typed_input_tensor<float>(1));
        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
        recordCase(*loaded, loop ? "gru while" : "gru unrolled");
        const float* h = interpreter.typed_output_tensor<float>(0);
        ASSERT_NE(h, nullptr);
        for (size_t c = 0; c < want.size(); ++c)
            EXPECT_NEAR(h[c], want[c], 1e-5) << c;
    }
}
} // namespace ControlFlowCases

namespace HostileCases {
using namespace ControlFlowCases;
using namespace TinyTflite;
constexpr auto I8 = tfs::TensorType_INT8;
constexpr auto I64 = tfs::TensorType_INT64;

// A condition subgraph over values of these types and shapes that answers the constant verdict.
int constantCondition(cModelBuilder& b, const std::vector<std::pair<tfs::TensorType, std::vector<int>>>& values,
                      bool verdict)
{
    cModelBuilder c;
    std::vector<int> ins;
    for (size_t i = 0; i < values.size(); ++i)
        ins.push_back(c.tensor(std::string("v").append(std::to_string(i)), values[i].first, values[i].second));
    const uint8_t value = verdict ? 1 : 0;
    c.io(ins, {c.constant("verdict", tfs::TensorType_BOOL, {}, &value, 1)});
    return addSubgraph(b, c);
}

// A WHILE whose value of 64 elements enters as `in` and leaves the body (a CAST) and the operator as `out`.
tBytes retypedLoop(tfs::TensorType in, tfs::TensorType out)
{
    cModelBuilder b;
    const int x = b.tensor("x", in, {64});
    const int y = b.tensor("y", out, {64});
    const int cond = constantCondition(b, {{in, {64}}}, false);
    cModelBuilder body;
    const int bx = body.tensor("x", in, {64});
    const int by = body.tensor("y", out, {64});
    body.op(tfs::BuiltinOperator_CAST, {bx}, {by});
    body.io({bx}, {by});
    b.op(tfs::BuiltinOperator_WHILE, {x}, {y}, whileOptions(cond, addSubgraph(b, body)));
    b.io({x}, {y});
    return b.finish();
}

// x [1] float: while true, x = expand_dims(x, 0): the rank grows by one each step.
tBytes rankGrowingLoop()
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {1});
    const int y = b.tensor("y", F, {-1});
    const int cond = constantCondition(b, {{F, {-1}}}, true);
    cModelBuilder body;
    const int bx = body.tensor("x", F, {-1});
    const int grown = body.tensor("grown", F, {-1, -1});
    body.op(tfs::BuiltinOperator_EXPAND_DIMS, {bx, body.ints("axis", {}, {0})}, {grown});
    body.io({bx}, {grown});
    b.op(tfs::BuiltinOperator_WHILE, {x}, {y}, whileOptions(cond, addSubgraph(b, body)));
    b.io({x}, {y});
    return b.finish();
}

// A WHILE carrying 2^22 int8 values unchanged and a step, while step < limit: every step copies them three times.
tBytes heavyLoop(int32_t limit)
{
    constexpr int kValues = 1 << 22;
    cModelBuilder b;
    const int v = b.tensor("v", I8, {kValues});
    const int step = b.tensor("step", I32, {});
    const int vOut = b.tensor("v_out", I8, {kValues});
    const int stepOut = b.tensor("step_out", I32, {});
    const int cond = countingCondition(b, {{I8, {kValues}}, {I32, {}}}, 1, limit);
    cModelBuilder body;
    const int bv = body.tensor("v", I8, {kValues});
    const int bs = body.tensor("step", I32, {});
    const int next = body.tensor("next", I32, {});
    elementWise(body, tfs::BuiltinOperator_ADD, bs, body.ints("one", {}, {1}), next, tfs::ActivationFunctionType_NONE);
    body.io({bv, bs}, {bv, next});
    b.op(tfs::BuiltinOperator_WHILE, {v, step}, {vOut, stepOut}, whileOptions(cond, addSubgraph(b, body)));
    b.io({v, step}, {vOut, stepOut});
    return b.finish();
}

// A WHILE counting to limit whose body also runs what `work` adds to it, its results unused.
tBytes loopRunning(int32_t limit, const std::function<void(cModelBuilder&)>& work)
{
    cModelBuilder b;
    const int step = b.tensor("step", I32, {});
    const int stepOut = b.tensor("step_out", I32, {});
    const int cond = countingCondition(b, {{I32, {}}}, 0, limit);
    cModelBuilder body;
    const int bs = body.tensor("step", I32, {});
    const int next = body.tensor("next", I32, {});
    elementWise(body, tfs::BuiltinOperator_ADD, bs, body.ints("one", {}, {1}), next, tfs::ActivationFunctionType_NONE);
    work(body);
    body.io({bs}, {next});
    b.op(tfs::BuiltinOperator_WHILE, {step}, {stepOut}, whileOptions(cond, addSubgraph(b, body)));
    b.io({step}, {stepOut});
    return b.finish();
}

// int32 POW of [4096, 1] by [1, 4096] in every step: 63 steps stay within 2^30 element visits.
tBytes powLoop()
{
    return loopRunning(63, [](cModelBuilder& body) {
        constexpr int n = 4096;
        body.op(
            tfs::BuiltinOperator_POW,
            {body.ints("x", {n, 1}, std::vector<int32_t>(n, 3)), body.ints("y", {1, n}, std::vector<int32_t>(n, 7))},
            {body.tensor("z", I32, {n, n})});
    });
}

// FILL of [2^23, 1, 1] int8 then BATCH_MATMUL of its 2^23 matrices of 1 x 1 in every step: 42 steps stay within
// 2^30 element visits.
tBytes int8MatMulLoop()
{
    return loopRunning(42, [](cModelBuilder& body) {
        constexpr int m = 1 << 23;
        const int8_t one = 1;
        const int value = body.values("value", I8, {}, std::vector<int8_t>{one});
        const int filled = body.tensor("filled", I8, {m, 1, 1});
        const int y = body.values("y", I8, {1, 1, 1}, std::vector<int8_t>{one});
        const int z = body.tensor("z", I8, {m, 1, 1});
        for (const int t : {value, filled, y, z})
            body.quantise(t, {1.0f / 64}, {0});
        body.op(tfs::BuiltinOperator_FILL, {body.ints("dims", {3}, {m, 1, 1}), value}, {filled});
        body.op(tfs::BuiltinOperator_BATCH_MATMUL, {filled, y}, {z});
    });
}

// STABLEHLO_RNG_BIT_GENERATOR of 2^20 uint64 values in every step: 2^21 words at four units each pass 2^30 at
// step 128 of 512; at a unit a value, 512 steps stay within it.
tBytes randomBitsLoop()
{
    return loopRunning(512, [](cModelBuilder& body) {
        constexpr int n = 1 << 20;
        const int state = body.values("state", tfs::TensorType_UINT64, {2}, std::vector<uint64_t>{1, 2});
        body.op(tfs::BuiltinOperator_STABLEHLO_RNG_BIT_GENERATOR, {state},
                {body.tensor("next", tfs::TensorType_UINT64, {2}), body.tensor("bits", tfs::TensorType_UINT64, {n})});
    });
}

// A WHILE running `work` (an operator over constants: `visits` elements read and written) for as many steps as stay
// within the work budget at one unit a visit, by a margin of the square root of `weight`, and pass it at `weight`.
tBytes weighedLoop(int64_t visits, int weight, const std::function<void(cModelBuilder&)>& work)
{
    const double steps = static_cast<double>(tflite::kWorkBudget) / static_cast<double>(visits) / std::sqrt(weight);
    return loopRunning(static_cast<int32_t>(steps), work);
}

// int8 constants x [n, 1] and y [1, n] into z [n, n] of `out` by `code`, in a graph of its own.
tBytes outerModel(tfs::BuiltinOperator code, tfs::TensorType out, int n)
{
    cModelBuilder b;
    const auto side = [&](const char* name, std::vector<int> shape) {
        const int t = b.values(name, I8, shape, std::vector<int8_t>(static_cast<size_t>(n), 3));
        b.quantise(t, {1.0f / 64}, {0});
        return t;
    };
    const int z = b.tensor("z", out, {n, n});
    if (out == I8)
        b.quantise(z, {1.0f / 64}, {0});
    b.op(code, {side("x", {n, 1}), side("y", {1, n})}, {z});
    b.io({}, {z});
    return b.finish();
}

// NON_MAX_SUPPRESSION_V4 of n boxes, all of which may be kept: n * (n + 1) comparisons declared.
tBytes suppressionModel(int n)
{
    cModelBuilder b;
    const int boxes = b.tensor("boxes", F, {n, 4});
    const int scores = b.tensor("scores", F, {n});
    const int picked = b.tensor("picked", I32, {n});
    const int count = b.tensor("count", I32, {});
    b.op(tfs::BuiltinOperator_NON_MAX_SUPPRESSION_V4,
         {boxes, scores, b.ints("most", {}, {n}), b.floats("iou", {}, {0.5f}), b.floats("least", {}, {0.0f})},
         {picked, count});
    b.io({boxes, scores}, {picked, count});
    return b.finish();
}

// FLOOR_MOD of x [n] by a constant scalar of its type.
tBytes floorModModel(tfs::TensorType type, int n)
{
    cModelBuilder b;
    const int x = b.tensor("x", type, {n});
    const int y = b.tensor("y", type, {n});
    const int by = type == F ? b.floats("by", {}, {1e-38f}) : b.ints("by", {}, {7});
    b.op(tfs::BuiltinOperator_FLOOR_MOD, {x, by}, {y});
    b.io({x}, {y});
    return b.finish();
}

// ADD_N of one input [n] given `inputs` times.
tBytes addNModel(int inputs, int n)
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {n});
    const int y = b.tensor("y", F, {n});
    b.op(tfs::BuiltinOperator_ADD_N, std::vector<int>(static_cast<size_t>(inputs), x), {y});
    b.io({x}, {y});
    return b.finish();
}

// Subgraph 0 calls a chain of `levels` subgraphs by CALL_ONCE, each the next; the last calls nothing.
tBytes callChain(int levels)
{
    cModelBuilder b;
    int callee = -1;
    for (int k = 0; k < levels; ++k) {
        cModelBuilder part;
        if (callee >= 0)
            part.op(tfs::BuiltinOperator_CALL_ONCE, {}, {}, callOnceOptions(callee));
        part.io({}, {});
        callee = addSubgraph(b, part);
    }
    b.op(tfs::BuiltinOperator_CALL_ONCE, {}, {}, callOnceOptions(callee));
    b.io({}, {});
    return b.finish();
}

// x [n] float assigned to that many resource variables of their own.
tBytes manyVariables(int variables, int n)
{
    cModelBuilder b;
    const int x = b.tensor("x", F, {n});
    for (int v = 0; v < variables; ++v)
        b.op(tfs::BuiltinOperator_ASSIGN_VARIABLE, {varHandle(b, std::string("v").append(std::to_string(v))), x}, {});
    b.io({x}, {});
    return b.finish();
}

enum class eStage
{
    kBuild,
    kAllocate,
    kInvoke,
    kNone, // runs
};

struct cHostileRow
{
    const char* name; // also the seed's file name in the model fuzz target's corpus
    tBytes model;
    eStage failsAt;
    const char* report; // part of one report of the failure
    bool seed = true;   // false for models too large for the corpus
};

std::vector<cHostileRow> hostileRows()
{
    std::vector<cHostileRow> rows;
    const char* counts = "WHILE (operator 0 of subgraph 0): the counts of its values";
    rows.push_back({"while_more_inputs_than_outputs",
                    mutated(loopModel(3, false),
                            [](auto& m) {
                                m.subgraphs[0]->operators[0]->outputs.pop_back();
                                m.subgraphs[0]->outputs.pop_back();
                            }),
                    eStage::kBuild, counts});
    rows.push_back({"while_body_with_fewer_outputs",
                    mutated(loopModel(3, false), [](auto& m) { m.subgraphs[2]->outputs.pop_back(); }), eStage::kBuild,
                    counts});
    rows.push_back({"while_condition_with_fewer_inputs",
                    mutated(loopModel(3, false), [](auto& m) { m.subgraphs[1]->inputs.pop_back(); }), eStage::kBuild,
                    counts});
    const char* retyped = "WHILE (operator 0 of subgraph 0): a value changes its element type";
    rows.push_back({"while_int64_in_int8_out", retypedLoop(I64, I8), eStage::kBuild, retyped});
    rows.push_back({"while_int8_in_int64_out", retypedLoop(I8, I64), eStage::kBuild, retyped});
    rows.push_back(
        {"while_condition_of_another_type",
         mutated(loopModel(3, false), [](auto& m) { m.subgraphs[1]->tensors[m.subgraphs[1]->inputs[0]]->type = I32; }),
         eStage::kBuild, retyped});
    rows.push_back({"while_body_of_another_fixed_shape", loopModel(3, true, 2, false), eStage::kBuild,
                    "WHILE (operator 0 of subgraph 0): a value changes its fixed shape"});
    rows.push_back({"if_branch_of_another_fixed_shape", ifModel(true, false), eStage::kBuild,
                    "IF (operator 0 of subgraph 0): a value changes its fixed shape"});
    rows.push_back({"if_branch_without_output",
                    mutated(ifModel(false), [](auto& m) { m.subgraphs[2]->outputs.clear(); }), eStage::kBuild,
                    "IF (operator 0 of subgraph 0): the counts"});
    rows.push_back({"call_once_of_init_with_output",
                    mutated(accumulatorModel(), [](auto& m) { m.subgraphs[1]->outputs = {0}; }), eStage::kBuild,
                    "CALL_ONCE (operator 0 of subgraph 0): it or its initialisation subgraph has tensors"});
    const char* deep = "InterpreterBuilder: subgraph calls nest more than 64 deep";
    rows.push_back({"call_once_chain_64", callChain(64), eStage::kNone, ""});
    rows.push_back({"call_once_chain_65", callChain(65), eStage::kBuild, deep});
    rows.push_back({"call_once_chain_10000", callChain(10000), eStage::kBuild, deep, false});
    rows.push_back({"while_growing_rank", rankGrowingLoop(), eStage::kInvoke, "more than 16 dimensions"});
    rows.push_back({"while_within_work_budget", heavyLoop(8), eStage::kNone, ""});
    rows.push_back({"while_past_work_budget", heavyLoop(std::numeric_limits<int32_t>::max()), eStage::kInvoke,
                    "the run needs more than its work budget of 2^30"});
    // Operators that are slow per element visit or comparison weigh more than one unit each.
    rows.push_back({"while_int32_pow_past_work_budget", powLoop(), eStage::kInvoke,
                    "the run needs more than its work budget of 2^30"});
    rows.push_back({"while_int8_matmul_of_1x1_past_work_budget", int8MatMulLoop(), eStage::kInvoke,
                    "the run needs more than its work budget of 2^30"});
    rows.push_back({"while_rng_bits_past_work_budget", randomBitsLoop(), eStage::kInvoke,
                    "the run needs more than its work budget of 2^30"});
    // Within the budget at a unit an element visit, past it at the operator's weight: int8 ADD (8) and EQUAL (5) of
    // 1.44e8 and 2.25e8 outputs at allocation; EMBEDDING_LOOKUP (4) of one row from a table of 2^15 (visited whole)
    // in every step of a loop.
    rows.push_back({"int8_add_broadcast_past_work_budget", outerModel(tfs::BuiltinOperator_ADD, I8, 12000),
                    eStage::kAllocate, "an operator needs more than the work budget of 2^30"});
    rows.push_back({"int8_equal_broadcast_past_work_budget",
                    outerModel(tfs::BuiltinOperator_EQUAL, tfs::TensorType_BOOL, 15000), eStage::kAllocate,
                    "an operator needs more than the work budget of 2^30"});
    constexpr int kTable = 1 << 15;
    rows.push_back({"while_embedding_lookup_past_work_budget",
                    weighedLoop(kTable + 67, 4,
                                [](cModelBuilder& body) {
                                    body.op(tfs::BuiltinOperator_EMBEDDING_LOOKUP,
                                            {body.ints("ids", {1}, {0}),
                                             body.floats("table", {kTable, 1}, std::vector<float>(kTable, 1))},
                                            {body.tensor("z", F, {1, 1})});
                                }),
                    eStage::kInvoke, "the run needs more than its work budget of 2^30", false});
    rows.push_back({"suppression_of_4096_within_work_budget", suppressionModel(4096), eStage::kNone, ""});
    rows.push_back({"suppression_of_32000_past_work_budget", suppressionModel(32000), eStage::kAllocate,
                    "more than 2^30 multiply-adds or window visits"});
    // A float remainder may walk 250 exponent bits; an integer one is a division.
    rows.push_back({"float_floor_mod_past_work_budget", floorModModel(F, 1 << 21), eStage::kAllocate,
                    "FLOOR_MOD: more than 2^30 multiply-adds or window visits"});
    rows.push_back({"int32_floor_mod_within_work_budget", floorModModel(I32, 1 << 21), eStage::kNone, ""});
    rows.push_back({"add_n_within_work_budget", addNModel(64, 1024), eStage::kNone, ""});
    rows.push_back({"add_n_past_work_budget", addNModel(2048, 1 << 19), eStage::kAllocate,
                    "an operator needs more than the work budget of 2^30"});
    // Picks at random over a table past the caches cost a miss each; over one that fits they cost their visits.
    const char* declared = "more than 2^30 multiply-adds or window visits";
    const char* memory = "the tensors need more memory than allowed";
    rows.push_back({"gather_over_8_mb_past_work_budget", elementGatherModel(false, 3 << 25, {1 << 21}),
                    eStage::kAllocate, declared});
    rows.push_back({"gather_nd_over_8_mb_past_work_budget", elementGatherModel(true, 3 << 25, {1 << 21}),
                    eStage::kAllocate, declared});
    rows.push_back({"gather_nd_over_4_mb_charged_its_visits", elementGatherModel(true, 3 << 25, {1 << 20}),
                    eStage::kAllocate, memory});
    rows.push_back(
        {"scatter_nd_into_8_mb_past_work_budget", elementScatterModel(3 << 25, 1 << 21), eStage::kAllocate, declared});
    // SPARSE_TO_DENSE places its values at random the same way.
    const auto sparseToDense = [](int count, int table) {
        cModelBuilder b;
        const int indices = b.tensor("indices", I32, {count, 1});
        const int y = b.tensor("y", F, {table});
        b.op(tfs::BuiltinOperator_SPARSE_TO_DENSE,
             {indices, b.ints("shape", {1}, {table}), b.floats("value", {}, {1}), b.floats("default", {}, {0})}, {y});
        b.io({indices}, {y});
        return b.finish();
    };
    rows.push_back(
        {"sparse_to_dense_into_8_mb_past_work_budget", sparseToDense(3 << 25, 1 << 21), eStage::kAllocate, declared});
    rows.push_back(
        {"sparse_to_dense_into_4_mb_charged_its_visits", sparseToDense(3 << 25, 1 << 20), eStage::kAllocate, memory});
    rows.push_back({"variables_under_memory_cap", manyVariables(4, 1 << 22), eStage::kNone, ""});
    rows.push_back({"variables_past_memory_cap", manyVariables(16, 1 << 22), eStage::kInvoke,
                    "ASSIGN_VARIABLE: the variables need more memory than allowed"});
    return rows;
}

bool reported(const cCollectingReporter& reporter, const std::string& part)
{
    return std::any_of(reporter.fAll.begin(), reporter.fAll.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Every model is refused at the stage given, naming its fault, or runs within its bounds; each is also a seed of the
// model fuzz target (writeSeed).
TEST(TfliteHostileModels, AreRefusedOrRunWithinTheirBounds)
{
    for (const cHostileRow& row : hostileRows()) {
        SCOPED_TRACE(row.name);
        if (row.seed)
            writeSeed(row.name, row.model);
        cCollectingReporter reporter;
        auto loaded = load(row.model, &reporter);
        eStage stage = eStage::kBuild;
        if (loaded->status == kTfLiteOk) {
            stage = eStage::kAllocate;
            if (loaded->interpreter->AllocateTensors() == kTfLiteOk)
                stage = loaded->interpreter->Invoke() == kTfLiteOk ? eStage::kNone : eStage::kInvoke;
        }
        EXPECT_EQ(stage, row.failsAt) << reporter.fLast;
        if (row.failsAt != eStage::kNone) {
            EXPECT_TRUE(reported(reporter, row.report)) << reporter.fLast;
        }
    }
}
// ---- What one run of a weighted operator is charged: its element visits (and 64 for the run) times its weight,
// or the work it declares when that is more.

// Every graph input set to ones of its type.
void setOnes(tflite::Interpreter& interpreter)
{
    for (size_t i = 0; i < interpreter.inputs().size(); ++i) {
        TfLiteTensor* t = interpreter.input_tensor(i);
        const size_t size = tflite::elementSize(t->type);
        for (size_t k = 0; k < t->bytes / size; ++k) {
            auto* at = static_cast<char*>(t->data.raw) + k * size;
            if (t->type == kTfLiteFloat32)
                *reinterpret_cast<float*>(at) = 1.0f;
            else
                at[0] = 1;
        }
    }
}

TEST(TfliteHostileModels, WeightedOperatorsAreChargedTheirWeightPerVisit)
{
    using Op = tfs::BuiltinOperator;
    constexpr int n = 1000;
    const auto ints = [](std::vector<int> shape, std::vector<int32_t> values) {
        return [=](cModelBuilder& b) { return std::vector<int>{b.ints("c", shape, values)}; };
    };
    const auto int8Zero = [](cModelBuilder& b) {
        const int v = b.values("v", I8, {}, std::vector<int8_t>{0});
        b.quantise(v, {1.0f / 64}, {0});
        return v;
    };
    struct cChargeRow
    {
        const char* name;
        tBytes model;
        uint64_t charged;
    };
    std::vector<cChargeRow> rows = {
        // Three units a visit: 64 + n + 1 + 2n.
        {"stablehlo pad",
         oneOperator(
             Op::BuiltinOperator_STABLEHLO_PAD, I8, {{n}}, {2 * n},
             [&](cModelBuilder& b) { return std::vector<int>{int8Zero(b)}; },
             [](cModelBuilder&, tfs::OperatorT& op, int) {
                 tfs::StablehloPadOptionsT o;
                 o.edge_padding_low = {0};
                 o.edge_padding_high = {n};
                 o.interior_padding = {0};
                 op.builtin_options_2.Set(o);
             }),
         9195},
        {"dilate",
         oneOperator(Op::BuiltinOperator_DILATE, I8, {{n}}, {2 * n - 1},
                     [&](cModelBuilder& b) {
                         return std::vector<int>{b.ints("dilations", {1}, {2}), int8Zero(b)};
                     }),
         9195},
        // Twelve units a visit: 64 + n + n coordinates.
        {"where", oneOperator(Op::BuiltinOperator_WHERE, F, {{n}}, {-1, 1}, nullptr, nullptr, I64), 24768},
        // Four units a visit: 64 + n + 3 + 4n.
        {"one hot",
         oneOperator(
             Op::BuiltinOperator_ONE_HOT, I32, {{n}}, {n, 4},
             [](cModelBuilder& b) {
                 return std::vector<int>{b.ints("depth", {}, {4}), b.floats("on", {}, {1.0f}),
                                         b.floats("off", {}, {0.0f})};
             },
             [](cModelBuilder&, tfs::OperatorT& op, int) {
                 tfs::OneHotOptionsT o;
                 o.axis = -1;
                 op.builtin_options.Set(o);
             },
             F),
         20268},
        // Three units a visit, nearest neighbours two: 64 + 100 + 2 + 400.
        {"resize bilinear",
         oneOperator(
             Op::BuiltinOperator_RESIZE_BILINEAR, F, {{1, 10, 10, 1}}, {1, 20, 20, 1}, ints({2}, {20, 20}),
             [](cModelBuilder&, tfs::OperatorT& op, int) { op.builtin_options.Set(tfs::ResizeBilinearOptionsT{}); }),
         1698},
        {"resize nearest neighbor",
         oneOperator(Op::BuiltinOperator_RESIZE_NEAREST_NEIGHBOR, F, {{1, 10, 10, 1}}, {1, 20, 20, 1},
                     ints({2}, {20, 20}),
                     [](cModelBuilder&, tfs::OperatorT& op, int) {
                         op.builtin_options.Set(tfs::ResizeNearestNeighborOptionsT{});
                     }),
         1132},
        // Four units a visit: 64 + 2n, more than the n window visits of radius 0.
        {"local response normalization",
         oneOperator(Op::BuiltinOperator_LOCAL_RESPONSE_NORMALIZATION, F, {{1, 1, 1, n}}, {1, 1, 1, n}, nullptr,
                     [](cModelBuilder&, tfs::OperatorT& op, int) {
                         tfs::LocalResponseNormalizationOptionsT o;
                         o.bias = 1.0f;
                         o.alpha = 1.0f;
                         o.beta = 0.5f;
                         op.builtin_options.Set(o);
                     }),
         8256},
        // Three units a visit: 64 + 2n; the quantisations two.
        {"fake quant",
         oneOperator(Op::BuiltinOperator_FAKE_QUANT, F, {{n}}, {n}, nullptr,
                     [](cModelBuilder&, tfs::OperatorT& op, int) {
                         tfs::FakeQuantOptionsT o;
                         o.min = -1.0f;
                         o.max = 1.0f;
                         o.num_bits = 8;
                         op.builtin_options.Set(o);
                     }),
         6192},
        {"quantize", oneOperator(Op::BuiltinOperator_QUANTIZE, F, {{n}}, {n}, nullptr, nullptr, I8), 4128},
        {"dequantize", oneOperator(Op::BuiltinOperator_DEQUANTIZE, I8, {{n}}, {n}, nullptr, nullptr, F), 4128},
    };
    // Four units a visit: 64 + 2n + 1 + 4.
    for (const Op code : {Op::BuiltinOperator_UNSORTED_SEGMENT_SUM, Op::BuiltinOperator_UNSORTED_SEGMENT_PROD,
                          Op::BuiltinOperator_UNSORTED_SEGMENT_MAX, Op::BuiltinOperator_UNSORTED_SEGMENT_MIN})
        rows.push_back({tfs::EnumNameBuiltinOperator(code),
                        oneOperator(code, F, {{n}}, {4},
                                    [](cModelBuilder& b) {
                                        return std::vector<int>{b.ints("ids", {n}, std::vector<int32_t>(n, 1)),
                                                                b.ints("segments", {}, {4})};
                                    }),
                        8276});
    for (const cChargeRow& row : rows) {
        SCOPED_TRACE(row.name);
        cCollectingReporter reporter;
        auto loaded = load(row.model, &reporter);
        ASSERT_NE(loaded->interpreter, nullptr) << reporter.fLast;
        ASSERT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
        setOnes(*loaded->interpreter);
        ASSERT_EQ(loaded->interpreter->Invoke(), kTfLiteOk) << reporter.fLast;
        EXPECT_EQ(loaded->interpreter->work_charged(), row.charged);
    }
}

// The deepest nesting the builder accepts, allocated and run on a thread of a quarter of a 1 MiB stack.
TEST(TfliteHostileModels, TheDeepestCallsRunOnASmallThreadStack)
{
    struct cRun
    {
        tBytes model = callChain(static_cast<int>(tflite::kMaxSubgraphDepth));
        TfLiteStatus status = kTfLiteError;
    } run;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, size_t{256} << 10), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto& r = *static_cast<cRun*>(argument);
                      cCollectingReporter reporter;
                      auto loaded = load(r.model, &reporter);
                      if (loaded->status == kTfLiteOk && loaded->interpreter->AllocateTensors() == kTfLiteOk)
                          r.status = loaded->interpreter->Invoke();
                      return nullptr;
                  },
                  &run),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(run.status, kTfLiteOk);
}
} // namespace HostileCases
