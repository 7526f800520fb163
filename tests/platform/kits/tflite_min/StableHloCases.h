#pragma once
// What the StableHLO operator tests share: models run through the interpreter with their messages collected and
// their runs recorded for the oracle, typed access to their inputs and outputs, and the fuzz seeds they leave.

#include "tests/platform/kits/tflite_min/RecordedCases.h"
#include "tests/support/TinyTfliteGraphs.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace StableHloCases {
using namespace TinyTflite;
namespace tfs = tflite::schema;
template <class T> void setInput(tflite::Interpreter& interpreter, int i, const std::vector<T>& values)
{
    TfLiteTensor* t = interpreter.input_tensor(static_cast<size_t>(i));
    ASSERT_EQ(t->bytes, values.size() * sizeof(T));
    std::memcpy(t->data.raw, values.data(), t->bytes);
}

template <class T> std::vector<T> outputOf(tflite::Interpreter& interpreter, int i)
{
    const TfLiteTensor* t = interpreter.output_tensor(static_cast<size_t>(i));
    std::vector<T> values(t->bytes / sizeof(T));
    if (t->bytes > 0)
        std::memcpy(values.data(), t->data.raw, t->bytes);
    return values;
}

inline std::vector<int> dimsOfOutput(tflite::Interpreter& interpreter, int i)
{
    const TfLiteTensor* t = interpreter.output_tensor(static_cast<size_t>(i));
    return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
}

// Builds, allocates and runs; the failure's message when any step fails.
struct cRun
{
    std::unique_ptr<cLoaded> loaded;
    cCollectingReporter reporter;
    TfLiteStatus build = kTfLiteError, allocate = kTfLiteError;

    explicit cRun(const tBytes& bytes)
    {
        loaded = load(bytes, &reporter);
        build = loaded->status;
        if (loaded->interpreter != nullptr)
            allocate = loaded->interpreter->AllocateTensors();
    }
    tflite::Interpreter& interpreter() { return *loaded->interpreter; }
    // A run that succeeds is recorded for the oracle under label.
    TfLiteStatus invoke(const std::string& label)
    {
        const TfLiteStatus status = loaded->interpreter->Invoke();
        if (status == kTfLiteOk)
            recordCase(*loaded, label);
        return status;
    }
};

inline std::vector<float> iota(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i + 1);
    return v;
}
} // namespace StableHloCases
