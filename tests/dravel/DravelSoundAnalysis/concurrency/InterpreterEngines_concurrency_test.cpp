// The analyses run their networks on several threads at once, each with its own interpreter: nodes large enough for
// the CPU engines (oneDNN for float32, XNNPACK and oneDNN for int8) give every thread the results of one thread
// alone, bit for bit, whatever the engines share between their callers.

#include "tests/support/TinyTfliteNetworks.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
using namespace TinyTflite;

// A convolution, a max pool, a depthwise and a pointwise convolution over a 32x32 image of 8 channels, an average
// pool, the product of its pixels' channels with each other's and a dense layer over the rows of that product.
tBytes engineSizedModel(bool int8)
{
    const auto relu6 = tfs::ActivationFunctionType_RELU6;
    const tRanges ranges = {{"x", {-1.0, 1.0}}, {"c1", {0.0, 6.0}},   {"c2", {0.0, 6.0}},
                            {"c3", {0.0, 6.0}}, {"mm", {0.0, 300.0}}, {"d", {-50.0, 50.0}}};
    cNetworkBuilder b(int8 ? &ranges : nullptr);
    const int x = b.activation("x", {1, 32, 32, 8});
    int y = b.conv("c1", x, seededConv(false, 3, 3, 1, 8, 32, 11, relu6));
    y = b.maxPool("p1", y, 2, 2);
    y = b.conv("c2", y, seededConv(true, 3, 3, 1, 32, 1, 12, relu6));
    y = b.conv("c3", y, seededConv(false, 1, 1, 1, 32, 32, 13, relu6));
    const int pooled = b.like("p2", {1, 16, 16, 32}, y);
    b.model().op(tfs::BuiltinOperator_AVERAGE_POOL_2D, {y}, {pooled}, poolOptions(tfs::Padding_SAME, 1, 1, 2, 2));
    const int pixels = b.reshape("r1", pooled, {1, 256, 32});
    y = b.activation("mm", {1, 256, 256});
    tfs::BatchMatMulOptionsT adjointY;
    adjointY.adj_y = true;
    b.model().op(tfs::BuiltinOperator_BATCH_MATMUL, {pixels, pixels}, {y}, options(adjointY));
    y = b.dense("d", b.reshape("r2", y, {256, 256}), seededDense(16, 256, 14));
    b.model().io({x}, {y});
    return b.model().finish();
}

std::vector<std::byte> runOnce(const tBytes& model, int seed)
{
    auto loaded = load(model, nullptr);
    if (loaded->status != kTfLiteOk || loaded->interpreter->AllocateTensors() != kTfLiteOk)
        return {};
    TfLiteTensor* input = loaded->interpreter->input_tensor(0);
    const std::vector<float> values = seededWeights(32 * 32 * 8, static_cast<uint32_t>(seed), 1.0f);
    for (size_t i = 0; i < values.size(); ++i)
        if (input->type == kTfLiteInt8)
            input->data.int8[i] = static_cast<int8_t>(std::lround(values[i] * 127.0f));
        else
            input->data.f[i] = values[i];
    if (loaded->interpreter->Invoke() != kTfLiteOk)
        return {};
    const TfLiteTensor* out = loaded->interpreter->output_tensor(0);
    const auto* bytes = reinterpret_cast<const std::byte*>(out->data.raw);
    return {bytes, bytes + out->bytes};
}

TEST(InterpreterEnginesConcurrency, ThreadsOfTheirOwnGiveTheResultsOfOneThread)
{
    constexpr int kThreads = 4, kRuns = 3;
    for (const bool int8 : {false, true}) {
        SCOPED_TRACE(int8 ? "int8" : "float32");
        const tBytes model = engineSizedModel(int8);
        std::vector<std::vector<std::byte>> alone;
        for (int t = 0; t < kThreads; ++t) {
            alone.push_back(runOnce(model, t));
            ASSERT_FALSE(alone.back().empty());
        }
        std::vector<int> mismatches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRuns; ++r)
                    mismatches[static_cast<size_t>(t)] += runOnce(model, t) != alone[static_cast<size_t>(t)] ? 1 : 0;
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    }
}
} // namespace
