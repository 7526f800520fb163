// The slice runners: clustering on a network that answers each row's position of its largest sample (so the rows
// it was given can be read back), and the classifier on softmax layers checked against a double-precision forward
// pass, with the label lists of the model's archive.

#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "tests/support/TinyTfliteGraphs.h"
#include "tests/support/TinyTfliteModel.h"
#include "tests/support/TinyTfliteNetworks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr int kRowLength = 4410;
constexpr const char* kClusterMetadata = R"({"encoder": {"sample_rate": 44100}, "input_data_duration": 0.1})";

std::shared_ptr<const std::vector<char>> sliceModelBytes(std::vector<char> bytes,
                                                         std::vector<std::pair<std::string, std::string>> entries)
{
    if (!entries.empty())
        DravelTest::appendZip(bytes, entries);
    return std::make_shared<const std::vector<char>>(std::move(bytes));
}

std::string sliceRunnerError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// 20000 frames of 0.01 with a few marked samples; two channels whose mean is the signal.
constexpr int kFrames = 20000;
std::vector<float> markedSignal()
{
    std::vector<float> mono(kFrames, 0.01f);
    mono[2] = 1.2f;
    mono[600] = 1.0f;
    mono[5000] = 0.5f;
    mono[6000] = 0.9f;
    std::fill(mono.begin() + 10000, mono.begin() + 10010, -0.5f);
    mono[10020] = 2.0f;
    mono[kFrames - 5] = 1.5f;
    mono[kFrames - 1] = 3.0f;
    return mono;
}

QIM::cAudioSample stereoOf(const std::vector<float>& mono, int rate)
{
    std::vector<float> planar(mono);
    planar.insert(planar.end(), mono.begin(), mono.end());
    for (size_t i = 0; i < mono.size(); ++i) {
        planar[i] += 0.25f;
        planar[mono.size() + i] -= 0.25f;
    }
    return QIM::cAudioSample(std::move(planar), 2, rate, false);
}

// The position of the first largest value of each row of the oracle's rows.
int argmaxOf(const std::vector<float>& row)
{
    return static_cast<int>(std::max_element(row.begin(), row.end()) - row.begin());
}

} // namespace

TEST(SmartClustering, EachSlicesRowIsCutPaddedAndReadOnlyInsideTheSignal)
{
    QIM::cSmartClustering clustering(
        sliceModelBytes(TinyTflite::argmaxRows(kRowLength), {{"metadata.json", kClusterMetadata}}));
    const QIM::cAudioSample sample = stereoOf(markedSignal(), 44100);
    struct Case
    {
        const char* name;
        QIM::SampleSliceMeta slice;
        int cluster;
    };
    const std::vector<Case> cases = {
        {"inside", {100, 1100}, 500},
        {"longer than the row is cut", {1000, 9000}, 4000},
        {"shorter is zero-padded", {10000, 10010}, 10},
        {"end -1 stops before the last frame", {kFrames - 50, -1}, 45},
        {"negative start", {-10, 5}, 12},
        {"beyond the signal", {2000000000, 2100000000}, 0},
        {"end before start", {700, 100}, 0},
    };
    std::vector<QIM::SampleSliceMeta> slices;
    for (const Case& c : cases)
        slices.push_back(c.slice);
    const std::vector<int32_t> clusters = clustering.run(sample, slices);
    ASSERT_EQ(clusters.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(clusters[i], cases[i].cluster) << cases[i].name;
    // Alone, or in a batch of another size, a slice gets the same row.
    EXPECT_EQ(clustering.run(sample, {cases[1].slice}), std::vector<int32_t>{4000});
    EXPECT_TRUE(clustering.run(sample, {}).empty());
}

// A converter's body reads the batch from the input's shape (SHAPE, STRIDED_SLICE, PACK, RESHAPE): the runner's
// resize on every call reaches it through the shapes the graph computes.
TEST(SmartClustering, ABodyThatComputesItsBatchFollowsEveryResize)
{
    QIM::cSmartClustering clustering(
        sliceModelBytes(TinyTflite::argmaxRowsComputedBatch(kRowLength), {{"metadata.json", kClusterMetadata}}));
    const QIM::cAudioSample sample = stereoOf(markedSignal(), 44100);
    const int marks[] = {2, 600, 5000, 6000, 10020};
    for (const size_t batch : {1u, 3u, 17u, 2u}) {
        SCOPED_TRACE(batch);
        std::vector<QIM::SampleSliceMeta> slices;
        std::vector<int32_t> want;
        for (size_t i = 0; i < batch; ++i) {
            const int mark = marks[(i + batch) % std::size(marks)];
            const int before = static_cast<int>(7 * i % 50);
            slices.push_back({mark - before, mark - before + 1000});
            want.push_back(before);
        }
        EXPECT_EQ(clustering.run(sample, slices), want);
    }
}

TEST(SmartClustering, ASampleAtAnotherRateIsResampledAndItsPositionsScaled)
{
    QIM::cSmartClustering clustering(
        sliceModelBytes(TinyTflite::argmaxRows(kRowLength), {{"metadata.json", kClusterMetadata}}));
    const QIM::cAudioSample sample = stereoOf(markedSignal(), 48000);
    std::vector<float> resampled = sample.GetMonoData(0, -1);
    QIM::resampleMono(48000, 44100, resampled);
    ASSERT_EQ(resampled.size(), static_cast<size_t>(std::floor(kFrames / (48000.0 / 44100.0))));
    const std::vector<QIM::SampleSliceMeta> slices = {{100, 1100}, {997, 3001}, {kFrames - 50, -1}};
    const std::vector<int32_t> clusters = clustering.run(sample, slices);
    ASSERT_EQ(clusters.size(), slices.size());
    for (size_t i = 0; i < slices.size(); ++i) {
        const int64_t start = static_cast<int64_t>(std::floor(slices[i].samplePos * 44100.0 / 48000.0));
        int64_t end = static_cast<int64_t>(std::floor(slices[i].sampleEndPos * 44100.0 / 48000.0));
        if (end < 0)
            end += kFrames; // the count at the sample's own rate
        std::vector<float> row(kRowLength, 0.0f);
        for (int64_t j = 0; j < std::min<int64_t>(end - start, kRowLength); ++j)
            if (start + j >= 0 && start + j < static_cast<int64_t>(resampled.size()))
                row[static_cast<size_t>(j)] = resampled[static_cast<size_t>(start + j)];
        EXPECT_EQ(clusters[i], argmaxOf(row)) << i;
    }
}

TEST(SmartClustering, ModelsOutsideTheContractFail)
{
    const std::string lacks = "cSmartClustering: model metadata lacks encoder.sample_rate or input_data_duration";
    const std::vector<std::pair<std::string, std::string>> metadataCases = {
        {"", lacks},
        {R"({"input_data_duration": 0.1})", lacks},
        {R"({"encoder": {"sample_rate": 44100}})", lacks},
        {R"({"encoder": {"sample_rate": "44100"}, "input_data_duration": 0.1})", lacks},
        {R"({"encoder": {"sample_rate": 44100}, "input_data_duration": 0})", lacks},
        {R"({"encoder": {"sample_rate": 44100}, "input_data_duration": 1e300})", lacks},
        {R"({"encoder": {"sample_rate": -44100}, "input_data_duration": 0.1})", lacks},
    };
    for (const auto& [metadata, error] : metadataCases) {
        std::vector<std::pair<std::string, std::string>> entries;
        if (!metadata.empty())
            entries.emplace_back("metadata.json", metadata);
        EXPECT_EQ(sliceRunnerError(
                      [&] { QIM::cSmartClustering(sliceModelBytes(TinyTflite::argmaxRows(kRowLength), entries)); }),
                  error)
            << metadata;
    }
    const QIM::cAudioSample sample = stereoOf(markedSignal(), 44100);
    QIM::cSmartClustering floatOutput(
        sliceModelBytes(TinyTflite::fullyConnected(kRowLength, 1, std::vector<float>(kRowLength, 1.0f), {},
                                                   tflite::schema::ActivationFunctionType_NONE),
                        {{"metadata.json", kClusterMetadata}}));
    EXPECT_EQ(sliceRunnerError([&] {
                  floatOutput.run(sample, {{0, 10}});
              }),
              "cSmartClustering: output does not hold one int32 per slice");
}

namespace {

// The clustering contract as converters write a nearest-centroid head: rows {-1, row} -> FULLY_CONNECTED to an
// embedding (the sums of each half of the row) -> RESHAPE {-1, 1, 2} -> SQUARED_DIFFERENCE with the centroids
// {clusters, 2} -> SUM over the embedding -> ARG_MIN over the clusters, int64 out as converters write it -> CAST to the
// int32 the runner reads. Given ranges, its int8 copy: the rows quantised on entry, every tensor after them int8 with
// the range the float pass saw (by name), the halves' weights 1 as code 127 of scale 1/127.
std::vector<char> nearestCentroidModel(const std::vector<float>& centroids, const TinyTflite::tRanges* ranges = nullptr)
{
    namespace s = tflite::schema;
    TinyTflite::cModelBuilder b;
    const int clusters = static_cast<int>(centroids.size() / 2);
    const auto quantisation = [&](const std::string& range) { return TinyTflite::int8Covering(ranges->at(range)); };
    const auto activation = [&](const std::string& name, const std::string& range, std::vector<int> shape) {
        if (ranges == nullptr)
            return b.tensor(name, s::TensorType_FLOAT32, std::move(shape));
        const TinyTflite::cQuant q = quantisation(range);
        const int t = b.tensor(name, s::TensorType_INT8, std::move(shape));
        b.quantise(t, {q.scale}, {q.zero});
        return t;
    };
    // Constant values, as codes of the quantisation q in the int8 copy.
    const auto constant = [&](const std::string& name, std::vector<int> shape, const std::vector<float>& v,
                              TinyTflite::cQuant q) {
        if (ranges == nullptr)
            return b.floats(name, std::move(shape), v);
        std::vector<int8_t> codes;
        for (const float e : v)
            codes.push_back(static_cast<int8_t>(std::clamp<long>(std::lround(e / q.scale) + q.zero, -128, 127)));
        const int t = b.values(name, s::TensorType_INT8, std::move(shape), codes);
        b.quantise(t, {q.scale}, {q.zero});
        return t;
    };
    std::vector<float> halves(2 * kRowLength, 0.0f);
    std::fill(halves.begin(), halves.begin() + kRowLength / 2, 1.0f);
    std::fill(halves.begin() + kRowLength + kRowLength / 2, halves.end(), 1.0f);
    const int rows = b.tensor("rows", s::TensorType_FLOAT32, {-1, kRowLength});
    int x = rows;
    if (ranges != nullptr) {
        x = activation("row codes", "rows", {-1, kRowLength});
        b.op(s::BuiltinOperator_QUANTIZE, {rows}, {x});
    }
    const int embedding = activation("embedding", "embedding", {-1, 2});
    b.op(s::BuiltinOperator_FULLY_CONNECTED, {x, constant("halves", {2, kRowLength}, halves, {1.0f / 127, 0})},
         {embedding}, TinyTflite::fcOptions(s::ActivationFunctionType_NONE));
    const int column = activation("column", "embedding", {-1, 1, 2});
    b.op(s::BuiltinOperator_RESHAPE, {embedding}, {column}, TinyTflite::reshapeOptions({-1, 1, 2}));
    const int squares = activation("squares", "squares", {-1, clusters, 2});
    const TinyTflite::cQuant centroidQ = ranges != nullptr ? quantisation("centroids") : TinyTflite::cQuant{};
    b.op(s::BuiltinOperator_SQUARED_DIFFERENCE, {column, constant("centroids", {clusters, 2}, centroids, centroidQ)},
         {squares});
    const int distances = activation("distances", "distances", {-1, clusters});
    s::ReducerOptionsT sum;
    b.op(s::BuiltinOperator_SUM, {squares, b.ints("embedding axis", {1}, {2})}, {distances}, TinyTflite::options(sum));
    const int nearest = b.tensor("nearest", s::TensorType_INT64, {-1});
    s::ArgMinOptionsT argMin;
    argMin.output_type = s::TensorType_INT64;
    b.op(s::BuiltinOperator_ARG_MIN, {distances, b.ints("cluster axis", {}, {1})}, {nearest},
         TinyTflite::options(argMin));
    const int cluster = b.tensor("cluster", s::TensorType_INT32, {-1});
    s::CastOptionsT cast;
    cast.in_data_type = s::TensorType_INT64;
    cast.out_data_type = s::TensorType_INT32;
    b.op(s::BuiltinOperator_CAST, {nearest}, {cluster}, TinyTflite::options(cast));
    b.io({rows}, {cluster});
    return b.finish();
}

} // namespace

TEST(SmartClustering, ANearestCentroidHeadPicksEachSlicesClosestCentroid)
{
    const std::vector<float> centroids = {-5, 0, 22, 22, 23.4f, 22, 24.2f, 22};
    QIM::cSmartClustering clustering(
        sliceModelBytes(nearestCentroidModel(centroids), {{"metadata.json", kClusterMetadata}}));
    const std::vector<float> mono = markedSignal();
    const std::vector<QIM::SampleSliceMeta> slices = {{10000, 10010}, {15000, 19410}, {5000, 9410}, {0, 4410}};
    // The reference in double: each slice's row, its halves' sums, the nearest centroid.
    std::vector<int32_t> want;
    for (const QIM::SampleSliceMeta& slice : slices) {
        double halves[2] = {0.0, 0.0};
        for (int j = 0; j < std::min(slice.sampleEndPos - slice.samplePos, kRowLength); ++j)
            halves[j < kRowLength / 2 ? 0 : 1] += mono[static_cast<size_t>(slice.samplePos + j)];
        std::vector<double> distances;
        for (size_t k = 0; k < centroids.size() / 2; ++k)
            distances.push_back(std::pow(halves[0] - centroids[2 * k], 2) +
                                std::pow(halves[1] - centroids[2 * k + 1], 2));
        want.push_back(static_cast<int32_t>(std::min_element(distances.begin(), distances.end()) - distances.begin()));
    }
    // Each slice lands on another centroid, so a wrong head cannot pass by chance.
    EXPECT_EQ(want, (std::vector<int32_t>{0, 1, 2, 3}));
    const QIM::cAudioSample sample = stereoOf(mono, 44100);
    EXPECT_EQ(clustering.run(sample, slices), want);
    EXPECT_EQ(clustering.run(sample, {slices[2]}), std::vector<int32_t>{want[2]});
}

// The int8 copy, calibrated from the float pass, picks what the float head picks wherever the distances' margin
// exceeds what quantisation can move them by. That bound, per distance: a row sample is off by half a quantum of
// the rows' scale, so a half's sum by kRowLength / 2 of them and half an embedding quantum of its own rounding; a
// centroid coordinate by half its quantum; a square (e - c)^2 by 2 |e - c| d + d^2 for the two together d, and
// half a quantum of its own; the distance by its two squares' and half a quantum of its own.
TEST(SmartClustering, AnInt8NearestCentroidHeadPicksAsTheFloatOne)
{
    // Slices of two levels each (first half, second half) and a centroid near each, some nearer than others.
    const double levels[][2] = {{-0.08, 0.02}, {0.0, 0.0}, {0.05, -0.03}, {0.09, 0.09}, {0.02, 0.02}};
    const std::vector<float> centroids = {-170, 40, 10, -5, 100, -60, 190, 210, 60, 30};
    std::vector<float> mono;
    std::vector<QIM::SampleSliceMeta> slices;
    for (const auto& level : levels) {
        slices.push_back({static_cast<int>(mono.size()), static_cast<int>(mono.size()) + kRowLength});
        mono.insert(mono.end(), kRowLength / 2, static_cast<float>(level[0]));
        mono.insert(mono.end(), kRowLength - kRowLength / 2, static_cast<float>(level[1]));
    }
    const size_t clusters = centroids.size() / 2;
    // The float pass in double, and the ranges it saw.
    std::map<std::string, std::vector<double>> seen;
    seen["rows"].assign(mono.begin(), mono.end());
    seen["centroids"].assign(centroids.begin(), centroids.end());
    std::vector<std::vector<double>> embeddings, squares;
    for (const auto& slice : slices) {
        double halves[2] = {0.0, 0.0};
        for (int j = 0; j < kRowLength; ++j)
            halves[j < kRowLength / 2 ? 0 : 1] += mono[static_cast<size_t>(slice.samplePos + j)];
        embeddings.push_back({halves[0], halves[1]});
        std::vector<double> row;
        for (size_t k = 0; k < clusters; ++k) {
            for (int e = 0; e < 2; ++e)
                row.push_back(std::pow(halves[e] - centroids[2 * k + static_cast<size_t>(e)], 2));
            seen["distances"].push_back(row[row.size() - 2] + row.back());
        }
        seen["embedding"].insert(seen["embedding"].end(), halves, halves + 2);
        seen["squares"].insert(seen["squares"].end(), row.begin(), row.end());
        squares.push_back(row);
    }
    TinyTflite::tRanges ranges;
    for (const auto& [name, v] : seen)
        ranges[name] = {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
    const auto half = [&](const char* name) { return TinyTflite::int8Covering(ranges.at(name)).scale / 2.0; };
    const double coordinate = kRowLength / 2 * half("rows") + half("embedding") + half("centroids");

    std::vector<int32_t> want;
    for (size_t i = 0; i < slices.size(); ++i) {
        std::vector<double> distance, bound;
        for (size_t k = 0; k < clusters; ++k) {
            distance.push_back(squares[i][2 * k] + squares[i][2 * k + 1]);
            double b = half("distances");
            for (int e = 0; e < 2; ++e)
                b += 2 * std::fabs(embeddings[i][static_cast<size_t>(e)] - centroids[2 * k + static_cast<size_t>(e)]) *
                         coordinate +
                     coordinate * coordinate + half("squares");
            bound.push_back(b);
        }
        const size_t nearest =
            static_cast<size_t>(std::min_element(distance.begin(), distance.end()) - distance.begin());
        for (size_t k = 0; k < clusters; ++k)
            if (k != nearest)
                ASSERT_GT(distance[k] - distance[nearest], bound[k] + bound[nearest])
                    << "slice " << i << " cluster " << k;
        want.push_back(static_cast<int32_t>(nearest));
    }
    // Each slice lands on another centroid.
    EXPECT_EQ(want, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    QIM::cSmartClustering clustering(
        sliceModelBytes(nearestCentroidModel(centroids, &ranges), {{"metadata.json", kClusterMetadata}}));
    EXPECT_EQ(clustering.run(QIM::cAudioSample(std::vector<float>(mono), 1, 44100, false), slices), want);
}

namespace {

constexpr int kClassifierWindow = 16384;

// softmax(W x + 0.1 k) of output k in double, x the window of the slice.
std::vector<double> classifierReference(size_t k, int labels, const std::vector<float>& window)
{
    const std::vector<float> w = TinyTflite::classifierWeights(k, labels, kClassifierWindow);
    std::vector<double> logits(static_cast<size_t>(labels));
    for (size_t i = 0; i < logits.size(); ++i) {
        double sum = 0.1 * static_cast<double>(i);
        for (size_t j = 0; j < window.size(); ++j)
            sum += static_cast<double>(w[i * kClassifierWindow + j]) * window[j];
        logits[i] = sum;
    }
    const double top = *std::max_element(logits.begin(), logits.end());
    double total = 0.0;
    for (double& v : logits)
        total += (v = std::exp(v - top));
    for (double& v : logits)
        v /= total;
    return logits;
}

std::vector<float> classifierWindowOf(const std::vector<float>& mono, int start, int end)
{
    std::vector<float> window(kClassifierWindow, 0.0f);
    for (int j = 0; j < std::min(end - start, kClassifierWindow); ++j)
        window[static_cast<size_t>(j)] = mono[static_cast<size_t>(start + j)];
    return window;
}

std::vector<char> twoOutputClassifier()
{
    return TinyTflite::classifier({"a", "b"}, {3, 2}, kClassifierWindow);
}

} // namespace

TEST(SmartClassifier, EachSliceIsScoredUnderEveryOutputsLabels)
{
    // "a": a repeated label keeps its first score, blanks are trimmed; "b": an empty line is a label too.
    QIM::cSmartClassifier classifier(
        sliceModelBytes(twoOutputClassifier(),
                        {{"classifier-a.txt", "dog\n  cat \t\ndog\n"}, {"classifier-b.txt", "x\r\n\n"}}),
        false);
    std::vector<float> mono(40000);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * std::sin(0.013f * static_cast<float>(i)) + 0.2f * std::sin(0.41f * static_cast<float>(i));
    const std::vector<QIM::SampleSliceMeta> slices = {{1000, 30000}, {500, 600}};
    const QIM::cSmartClassifier::tResult result = classifier.run(stereoOf(mono, 44100), slices);
    ASSERT_EQ(result.size(), 2u);
    const std::vector<std::vector<float>> windows = {classifierWindowOf(mono, 1000, 30000),
                                                     classifierWindowOf(mono, 500, 600)};
    for (size_t s = 0; s < slices.size(); ++s) {
        const std::vector<double> a = classifierReference(0, 3, windows[s]);
        const std::vector<double> b = classifierReference(1, 2, windows[s]);
        const auto& scoresA = result.at("a").at(s);
        ASSERT_EQ(scoresA.size(), 2u);
        EXPECT_NEAR(scoresA.at("dog"), a[0], 1e-5) << s;
        EXPECT_NEAR(scoresA.at("cat"), a[1], 1e-5) << s;
        const auto& scoresB = result.at("b").at(s);
        ASSERT_EQ(scoresB.size(), 2u);
        EXPECT_NEAR(scoresB.at("x"), b[0], 1e-5) << s;
        EXPECT_NEAR(scoresB.at(""), b[1], 1e-5) << s;
    }
    // The short slice after the long one scores as it does alone: its window is zero behind it.
    const auto alone = classifier.run(stereoOf(mono, 44100), {slices[1]});
    EXPECT_EQ(alone.at("a").at(0), result.at("a").at(1));
    EXPECT_TRUE(classifier.run(stereoOf(mono, 44100), {}).empty());
}

TEST(SmartClassifier, LabelListsThatDoNotMatchTheModelFail)
{
    const QIM::cAudioSample sample = stereoOf(std::vector<float>(1000, 0.1f), 44100);
    EXPECT_EQ(
        sliceRunnerError([&] {
            QIM::cSmartClassifier(sliceModelBytes(twoOutputClassifier(), {{"classifier-a.txt", "p\nq\nr\n"}}), false);
        }),
        "cSmartClassifier: missing label list classifier-b.txt");
    EXPECT_EQ(sliceRunnerError([&] { QIM::cSmartClassifier(sliceModelBytes(twoOutputClassifier(), {}), false); }),
              "cSmartClassifier: missing label list classifier-a.txt");

    QIM::cSmartClassifier longList(
        sliceModelBytes(twoOutputClassifier(), {{"classifier-a.txt", "p\nq\nr\n"}, {"classifier-b.txt", "x\ny\nz\n"}}),
        false);
    EXPECT_EQ(sliceRunnerError([&] {
                  longList.run(sample, {{0, 100}});
              }),
              "cSmartClassifier: output b does not match its labels");

    // The YAMNet mode keeps its labels under "labels"; a model with a signature scores the signature's outputs.
    QIM::cSmartClassifier yamnet(
        sliceModelBytes(TinyTflite::classifier({"a"}, {2}, 15600), {{"yamnet_label_list.txt", "speech\nmusic\n"}}),
        true);
    EXPECT_EQ(sliceRunnerError([&] { yamnet.run(sample, {{0, 100}}); }), "unordered_map::at: key not found");
    EXPECT_EQ(sliceRunnerError([&] { QIM::cSmartClassifier(sliceModelBytes(twoOutputClassifier(), {}), true); }),
              "cSmartClassifier: missing label list yamnet_label_list.txt");
}

TEST(ResampleMono, CubicsComeBackExactlyAtTheNewRateWithFloorCountOutputs)
{
    // A 4-point Lagrange interpolator reproduces any cubic, so every output lies on the input's cubic at
    // n x from / to, up to one fixed latency of whole input samples.
    const auto cubic = [](double x) {
        const double u = (x - 100.0) / 30.0; // curved enough that a linear interpolator misses by 1e-3
        return 0.5 * u * u * u - 0.3 * u * u + 0.2 * u + 0.1;
    };
    std::vector<float> input(200);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(cubic(static_cast<double>(i)));
    for (const auto& [from, to] : {std::pair{48000, 44100}, std::pair{44100, 48000}, std::pair{16000, 8000},
                                   std::pair{22050, 44100}, std::pair{44100, 44100}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        std::vector<float> out(input);
        QIM::resampleMono(from, to, out);
        const double ratio = static_cast<double>(from) / to;
        ASSERT_EQ(out.size(), static_cast<size_t>(std::floor(input.size() / ratio)));
        double bestError = 1e9;
        for (int latency = 0; latency <= 4; ++latency) {
            double worst = 0.0;
            for (size_t n = 0; n < out.size(); ++n) {
                const double x = static_cast<double>(n) * ratio - latency;
                if (x >= 2.0 && x <= 196.0)
                    worst = std::max(worst, std::abs(out[n] - cubic(x)));
            }
            bestError = std::min(bestError, worst);
        }
        EXPECT_LT(bestError, 1e-4);
    }
    std::vector<float> empty;
    QIM::resampleMono(48000, 44100, empty);
    EXPECT_TRUE(empty.empty());
    std::vector<float> any(10, 1.0f);
    EXPECT_EQ(sliceRunnerError([&] { QIM::resampleMono(0, 44100, any); }),
              "resampleMono: sample rates must be positive");
}
