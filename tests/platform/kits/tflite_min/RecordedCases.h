#pragma once
// The kernel tests' cases written out for the runtime oracle: when DRAVEL_TFLITE_CASES names a folder, each case a
// test runs leaves there, in a folder of its own, its model, the inputs it ran on and the outputs this interpreter
// gave (raw bytes), with a case.json that names the test and describes every tensor. The oracle test
// (runtime/tflite_runtimes.mjs) runs the same models through TensorFlow Lite's own runtime and compares.

#include "tests/support/TinyTfliteModel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace TinyTflite {

inline const char* recordedTypeName(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32:
        return "float32";
    case kTfLiteInt32:
        return "int32";
    case kTfLiteUInt8:
        return "uint8";
    case kTfLiteInt64:
        return "int64";
    case kTfLiteBool:
        return "bool";
    case kTfLiteInt16:
        return "int16";
    case kTfLiteComplex64:
        return "complex64";
    case kTfLiteInt8:
        return "int8";
    case kTfLiteFloat16:
        return "float16";
    case kTfLiteFloat64:
        return "float64";
    case kTfLiteUInt32:
        return "uint32";
    case kTfLiteUInt64:
        return "uint64";
    default:
        return "other";
    }
}

inline void writeRecordedTensor(std::ostream& json, const std::filesystem::path& folder, const std::string& file,
                                const TfLiteTensor* t)
{
    json << "{\"type\":\"" << recordedTypeName(t->type) << "\",\"shape\":[";
    for (int d = 0; d < t->dims->size; ++d)
        json << (d ? "," : "") << t->dims->data[d];
    json.precision(9);
    json << "],\"scale\":" << t->params.scale << ",\"zero\":" << t->params.zero_point << ",\"file\":\"" << file
         << "\"}";
    std::ofstream(folder / file, std::ios::binary)
        .write(static_cast<const char*>(t->data.raw), static_cast<std::streamsize>(t->data.raw ? t->bytes : 0));
}

// The model's bytes with its tensors given the shapes they ran at where a test resized an input: runtimes that
// size their buffers by the file need them there.
inline tBytes modelAsRun(const cLoaded& loaded)
{
    tflite::Interpreter& interpreter = *loaded.interpreter;
    tflite::schema::ModelT model;
    tflite::schema::GetModel(loaded.bytes.data())->UnPackTo(&model);
    auto& tensors = model.subgraphs[0]->tensors;
    bool resized = false;
    for (size_t i = 0; i < tensors.size(); ++i) {
        const TfLiteTensor* t = interpreter.tensor(static_cast<int>(i));
        const std::vector<int> dims(t->dims->data, t->dims->data + t->dims->size);
        resized = resized || tensors[i]->shape != dims;
        tensors[i]->shape = dims;
    }
    return resized ? cModelBuilder::pack(model) : loaded.bytes;
}

// A model kept as a seed of the model fuzz target: written as <name> into the folder DRAVEL_TFLITE_SEEDS names (the
// target's corpus, fuzz/corpus/tflite_model), so that a test's hostile model and the fuzzer's seed stay one model.
inline void writeSeed(const std::string& name, const tBytes& model)
{
    const char* root = std::getenv("DRAVEL_TFLITE_SEEDS");
    if (root == nullptr || *root == '\0' || name.empty())
        return;
    std::ofstream(std::filesystem::path(root) / name, std::ios::binary)
        .write(model.data(), static_cast<std::streamsize>(model.size()));
}

// Call after a successful Invoke, before the inputs change; label names the case where the test has one.
inline void recordCase(const cLoaded& loaded, const std::string& label = {})
{
    const char* root = std::getenv("DRAVEL_TFLITE_CASES");
    if (root == nullptr || *root == '\0' || loaded.interpreter == nullptr)
        return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside a test";
    static std::map<std::string, int> counts;
    const std::string name = test + "." + std::to_string(++counts[test]);
    const std::filesystem::path folder = std::filesystem::path(root) / name;
    std::filesystem::create_directories(folder);
    const tBytes model = modelAsRun(loaded);
    std::ofstream(folder / "model.tflite", std::ios::binary)
        .write(model.data(), static_cast<std::streamsize>(model.size()));
    tflite::Interpreter& interpreter = *loaded.interpreter;
    std::ostringstream json;
    json << "{\"case\":\"" << name << "\",\"label\":\"";
    for (const char c : label)
        json << (c == '"' || c == '\\' ? "\\" : "") << c;
    json << "\",\"inputs\":[";
    for (size_t i = 0; i < interpreter.inputs().size(); ++i) {
        json << (i ? "," : "");
        writeRecordedTensor(json, folder, "in" + std::to_string(i) + ".bin", interpreter.input_tensor(i));
    }
    json << "],\"outputs\":[";
    for (size_t i = 0; i < interpreter.outputs().size(); ++i) {
        json << (i ? "," : "");
        writeRecordedTensor(json, folder, "out" + std::to_string(i) + ".bin", interpreter.output_tensor(i));
    }
    json << "]}\n";
    std::ofstream(folder / "case.json") << json.str();
}
} // namespace TinyTflite
