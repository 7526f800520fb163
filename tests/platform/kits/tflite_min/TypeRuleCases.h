#pragma once
// One-operator models for the type rules' tests: each tensor's type and shape (constant int32 values where the
// operator reads them at allocation), and the refusal a model must meet at AllocateTensors, or none.

#include "tests/platform/kits/tflite_min/TypedCases.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace TfliteTypeRuleCases {
using namespace TinyTfliteTyped;
namespace s = tflite::schema;

constexpr auto C64 = s::TensorType_COMPLEX64;
constexpr const char* kRefused = "AllocateTensors: an operator refused its tensors";

struct cSpec
{
    s::TensorType type;
    std::vector<int> shape;
    std::vector<int32_t> constant = {}; // the values of a constant int32 tensor
};

struct cCase
{
    std::string label;
    s::BuiltinOperator code;
    std::vector<cSpec> inputs;
    std::vector<cSpec> outputs;
    std::string message; // empty: accepted
    std::function<void(s::OperatorT&)> options = nullptr;
    // Adds what the operator calls (subgraphs) or sets options of its second union.
    std::function<void(cModelBuilder&, s::OperatorT&)> graph = nullptr;
};

template <class T> std::function<void(s::OperatorT&)> with(T options)
{
    return [options](s::OperatorT& o) { o.builtin_options.Set(T(options)); };
}

inline tBytes modelOf(const cCase& c)
{
    cModelBuilder b;
    std::vector<int> inputs, outputs, graphInputs;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        const cSpec& spec = c.inputs[i];
        const std::string name = "in" + std::to_string(i);
        if (spec.constant.empty()) {
            inputs.push_back(b.tensor(name, spec.type, spec.shape));
            graphInputs.push_back(inputs.back());
        } else {
            inputs.push_back(b.ints(name, spec.shape, spec.constant));
        }
    }
    for (size_t i = 0; i < c.outputs.size(); ++i)
        outputs.push_back(b.tensor("out" + std::to_string(i), c.outputs[i].type, c.outputs[i].shape));
    s::OperatorT& op = b.op(c.code, inputs, outputs);
    if (c.options)
        c.options(op);
    if (c.graph)
        c.graph(b, op);
    b.io(graphInputs, outputs);
    return b.finish();
}

inline void expectCase(const cCase& c)
{
    SCOPED_TRACE(c.label);
    cCollectingReporter reporter;
    auto loaded = load(modelOf(c), &reporter);
    ASSERT_EQ(loaded->status, kTfLiteOk) << reporter.fLast;
    if (c.message.empty()) {
        EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteOk) << reporter.fLast;
        return;
    }
    EXPECT_EQ(loaded->interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_EQ(reporter.fAll, (std::vector<std::string>{c.message, kRefused}));
}
} // namespace TfliteTypeRuleCases
