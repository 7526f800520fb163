// The model interpreter's FULLY_CONNECTED (one row and a batch of 64, 512 x 512) against Eigen's matrix-vector
// and matrix-matrix products on the same row-major weights, and a run of the tiny classifier against Arm NN's
// reference backend running the same file, each baseline in the same run.

#include "tests/support/ArmnnReference.h"
#include "tests/support/TinyTfliteModel.h"

#include <algorithm>
#include <stdexcept>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

namespace {
using namespace TinyTflite;
using tRowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr int kWidth = 512;

const std::vector<float>& weights()
{
    static const std::vector<float> w = waveWeights(size_t{kWidth} * kWidth, 0.25f);
    return w;
}

void interpreterFullyConnected(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    auto loaded =
        load(fullyConnected(kWidth, kWidth, weights(), {}, tflite::schema::ActivationFunctionType_NONE), nullptr);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    if (interpreter.ResizeInputTensor(interpreter.inputs()[0], {batch, kWidth}) != kTfLiteOk ||
        interpreter.AllocateTensors() != kTfLiteOk)
        throw std::runtime_error("fully connected model did not allocate");
    std::fill_n(interpreter.typed_input_tensor<float>(0), batch * kWidth, 0.5f);
    for (auto _ : state) {
        interpreter.Invoke();
        benchmark::DoNotOptimize(interpreter.typed_output_tensor<float>(0)[0]);
    }
}

void eigenProduct(benchmark::State& state)
{
    const Eigen::Index batch = state.range(0);
    Eigen::Map<const tRowMajor> w(weights().data(), kWidth, kWidth);
    const tRowMajor x = tRowMajor::Constant(batch, kWidth, 0.5f);
    tRowMajor y(batch, kWidth);
    for (auto _ : state) {
        if (batch == 1)
            y.row(0).noalias() = (w * x.row(0).transpose()).transpose();
        else
            y.noalias() = x * w.transpose();
        benchmark::DoNotOptimize(y.data());
    }
}

const tBytes& classifierModel()
{
    static const tBytes bytes = classifier({"b", "a"}, {3, 4}, 16);
    return bytes;
}

void interpreterClassifier(benchmark::State& state)
{
    auto loaded = load(classifierModel(), nullptr);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    if (interpreter.AllocateTensors() != kTfLiteOk)
        throw std::runtime_error("classifier did not allocate");
    std::fill_n(interpreter.typed_input_tensor<float>(0), 16, 0.25f);
    for (auto _ : state) {
        interpreter.Invoke();
        benchmark::DoNotOptimize(interpreter.typed_output_tensor<float>(0)[0]);
    }
}

void armnnClassifier(benchmark::State& state)
{
    cArmnnReference reference(classifierModel());
    std::fill(reference.input(0).begin(), reference.input(0).end(), 0.25f);
    for (auto _ : state) {
        reference.run();
        benchmark::DoNotOptimize(reference.outputs()[0][0]);
    }
}
} // namespace

BENCHMARK(interpreterFullyConnected)->Arg(1)->Arg(64);
BENCHMARK(eigenProduct)->Arg(1)->Arg(64);
BENCHMARK(interpreterClassifier);
BENCHMARK(armnnClassifier);

BENCHMARK_MAIN();
