#pragma once
// One-operator models over any plain element type, their inputs given as values, run and compared with a
// reference written in the test: float32 within 1e-5 relative (NaN where NaN is wanted), every other type exactly.

#include "platform/kits/tflite_min/Kernels.h"
#include "tests/platform/kits/tflite_min/RecordedCases.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace TinyTfliteTyped {
using namespace TinyTflite;
namespace tfs = tflite::schema;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto F = tfs::TensorType_FLOAT32;
constexpr auto I32 = tfs::TensorType_INT32;
constexpr auto I64 = tfs::TensorType_INT64;
constexpr auto I16 = tfs::TensorType_INT16;
constexpr auto I8 = tfs::TensorType_INT8;
constexpr auto U8 = tfs::TensorType_UINT8;
constexpr auto B = tfs::TensorType_BOOL;

struct cTensorValues
{
    tfs::TensorType type;
    std::vector<int> shape;
    std::vector<double> values;
    bool constant = false; // stored in the model rather than a graph input
};

// A constant input (an axis, a count, indices the model holds).
inline cTensorValues constantValues(tfs::TensorType type, std::vector<int> shape, std::vector<double> values)
{
    return {type, std::move(shape), std::move(values), true};
}

struct cTypedCase
{
    std::string label;
    tfs::BuiltinOperator code;
    std::vector<cTensorValues> inputs;
    cTensorValues want; // its values empty: the run fails
    int version = 1;
    // ADD's fused activation, NONE for every other operator (which has no options here).
    tfs::ActivationFunctionType activation = tfs::ActivationFunctionType_NONE;
    // Sets the options of an operator that has other ones (GELU's approximate, DIV's activation).
    std::function<void(tfs::OperatorT&)> options = {};
    // Outputs after the first, compared as it is.
    std::vector<cTensorValues> moreOutputs = {};
    // The run succeeds with outputs of no elements (an empty want otherwise means a failing run).
    bool emptyOutputs = false;
    // The name of the fuzz target's seed the case's model is (writeSeed), where it is one.
    std::string seed = {};
};

// The case, its model kept as the fuzz target's seed name.
inline cTypedCase seeded(cTypedCase c, std::string name)
{
    c.seed = std::move(name);
    return c;
}

// The ends of int64 as model values: the lowest exactly, the highest as the largest double below 2^63.
constexpr double kLowest64 = -9223372036854775808.0;
constexpr double kHighest64 = 9223372036854774784.0;

template <class Options> std::function<void(tfs::OperatorT&)> typedOptions(Options o)
{
    return [o](tfs::OperatorT& op) { op.builtin_options.Set(Options(o)); };
}

template <class T> T* typedData(TfLiteTensor* t)
{
    return static_cast<T*>(t->data.raw);
}

template <class Fn> void byType(tfs::TensorType type, Fn&& fn)
{
    switch (type) {
    case tfs::TensorType_FLOAT32:
        return fn(float{});
    case tfs::TensorType_INT32:
        return fn(int32_t{});
    case tfs::TensorType_INT64:
        return fn(int64_t{});
    case tfs::TensorType_INT16:
        return fn(int16_t{});
    case tfs::TensorType_UINT8:
        return fn(uint8_t{});
    case tfs::TensorType_UINT32:
        return fn(uint32_t{});
    case tfs::TensorType_BOOL:
        return fn(bool{});
    default:
        return fn(int8_t{});
    }
}

inline tBytes typedModel(const cTypedCase& c)
{
    cModelBuilder b;
    std::vector<int> ins, graphIns;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        const cTensorValues& v = c.inputs[i];
        const std::string name = "in" + std::to_string(i);
        if (!v.constant) {
            ins.push_back(b.tensor(name, v.type, v.shape));
            graphIns.push_back(ins.back());
            continue;
        }
        byType(v.type, [&](auto zero) {
            using T = std::conditional_t<std::is_same_v<decltype(zero), bool>, uint8_t, decltype(zero)>;
            std::vector<T> data;
            for (const double x : v.values)
                data.push_back(static_cast<T>(x));
            ins.push_back(b.values(name, v.type, v.shape, data));
        });
    }
    std::vector<int> outs = {b.tensor("out", c.want.type, c.want.shape)};
    for (size_t i = 0; i < c.moreOutputs.size(); ++i)
        outs.push_back(b.tensor("out" + std::to_string(i + 1), c.moreOutputs[i].type, c.moreOutputs[i].shape));
    if (c.activation != tfs::ActivationFunctionType_NONE) {
        tfs::AddOptionsT options;
        options.fused_activation_function = c.activation;
        b.op(c.code, ins, outs, std::make_unique<tfs::AddOptionsT>(options));
    } else {
        tfs::OperatorT& op = b.op(c.code, ins, outs);
        if (c.options)
            c.options(op);
    }
    b.model().operator_codes.back()->version = c.version;
    b.io(graphIns, outs);
    return b.finish();
}

inline void runTypedCase(const cTypedCase& c)
{
    SCOPED_TRACE(c.label);
    cCollectingReporter reporter;
    writeSeed(c.seed, typedModel(c));
    auto loaded = load(typedModel(c), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    size_t graphInput = 0;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        if (c.inputs[i].constant)
            continue;
        TfLiteTensor* t = interpreter.input_tensor(graphInput++);
        ASSERT_EQ(t->bytes, c.inputs[i].values.size() * tflite::elementSize(t->type)) << "input " << i;
        byType(c.inputs[i].type, [&](auto zero) {
            using T = decltype(zero);
            for (size_t k = 0; k < c.inputs[i].values.size(); ++k)
                typedData<T>(t)[k] = static_cast<T>(c.inputs[i].values[k]);
        });
    }
    if (c.want.values.empty() && !c.emptyOutputs) {
        EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
        EXPECT_NE(reporter.fLast, "");
        return;
    }
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    recordCase(*loaded, c.label);
    std::vector<const cTensorValues*> wanted = {&c.want};
    for (const cTensorValues& w : c.moreOutputs)
        wanted.push_back(&w);
    for (size_t o = 0; o < wanted.size(); ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        const cTensorValues& w = *wanted[o];
        TfLiteTensor* t = interpreter.output_tensor(o);
        EXPECT_EQ(std::vector<int>(t->dims->data, t->dims->data + t->dims->size), w.shape);
        ASSERT_EQ(t->bytes, w.values.size() * tflite::elementSize(t->type));
        byType(w.type, [&](auto zero) {
            using T = decltype(zero);
            for (size_t k = 0; k < w.values.size(); ++k) {
                const double got = static_cast<double>(typedData<T>(t)[k]);
                const double want = w.values[k];
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(got)) << "element " << k << ": " << got;
                else if (std::is_floating_point_v<T> && std::isfinite(want))
                    EXPECT_NEAR(got, want, 1e-5 * std::max(1.0, std::fabs(want))) << "element " << k;
                else
                    EXPECT_EQ(got, want) << "element " << k;
            }
        });
    }
}

// Values of a parameter the graph computes (a shape, a size, a count) that the operator refuses when it runs, with
// the reason reported before the operator is refused.
struct cBadValues
{
    std::vector<int32_t> values;
    std::string reason;
};

// A model whose int32 graph input `parameter` an operator reads as such: each bad value fails its Invoke, the run
// after them on good values gives output 0 the shape goodDims.
inline void expectValuesCheckedWhenRun(const tBytes& model, int parameter, const std::vector<cBadValues>& bad,
                                       const std::vector<int32_t>& good, const std::vector<int>& goodDims)
{
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    tflite::Interpreter& interpreter = *loaded->interpreter;
    ASSERT_EQ(interpreter.AllocateTensors(), kTfLiteOk) << reporter.fLast;
    int32_t* p = interpreter.typed_input_tensor<int32_t>(parameter);
    ASSERT_NE(p, nullptr);
    for (const cBadValues& b : bad) {
        SCOPED_TRACE(b.reason);
        std::copy(b.values.begin(), b.values.end(), p);
        reporter.fAll.clear();
        EXPECT_EQ(interpreter.Invoke(), kTfLiteError);
        ASSERT_EQ(reporter.fAll.size(), 2u);
        EXPECT_EQ(reporter.fAll[0], b.reason);
    }
    std::copy(good.begin(), good.end(), p);
    ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.fLast;
    const TfLiteTensor* out = interpreter.output_tensor(0);
    EXPECT_EQ(std::vector<int>(out->dims->data, out->dims->data + out->dims->size), goodDims);
}

// A model the builder or allocation refuses with a reason.
inline void expectModelRefused(const tBytes& model)
{
    cCollectingReporter reporter;
    auto loaded = load(model, &reporter);
    const bool refused = loaded->status != kTfLiteOk || loaded->interpreter->AllocateTensors() != kTfLiteOk;
    EXPECT_TRUE(refused);
    EXPECT_NE(reporter.fLast, "");
}

inline void expectRefused(const cTypedCase& c)
{
    SCOPED_TRACE(c.label);
    writeSeed(c.seed, typedModel(c));
    expectModelRefused(typedModel(c));
}

// A case a refusal test changes in one place: its label and the change.
struct cChange
{
    std::string label;
    std::function<void(cTypedCase&)> change;
};

// Each change of base, refused.
inline void expectEachRefused(const cTypedCase& base, const std::vector<cChange>& changes)
{
    for (const cChange& c : changes) {
        cTypedCase changed = base;
        changed.label = c.label;
        c.change(changed);
        expectRefused(changed);
    }
}
} // namespace TinyTfliteTyped
