#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/iProgress.h"
#include "platform/kits/FFTReal/FFTReal.h"
#include "platform/kits/tflite_min/Interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kInterpreterFailure = "failed to create TFLiteInterpreter";

// Model and interpreter keep the reporter, so it lives as long as the program.
class cTracingReporter : public tflite::ErrorReporter
{
public:
    int Report(const char* format, va_list args) override
    {
        char text[512];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        QIM::trace(QIM::ERROR, "%s", text);
        return n;
    }
};

tflite::ErrorReporter* tracingReporter()
{
    static cTracingReporter reporter;
    return &reporter;
}

[[noreturn]] void throwInterpreterFailure()
{
    QIM_THROW(std::runtime_error(kInterpreterFailure));
}

void checkStatus(TfLiteStatus status)
{
    if (status != kTfLiteOk)
        throwInterpreterFailure();
}

// The data of a float32 tensor of the wanted byte size (any size when bytes is 0), else the contract error.
float* denoiserTensor(TfLiteTensor* tensor, size_t bytes, const char* what, int windowLength)
{
    if (tensor == nullptr || tensor->type != kTfLiteFloat32 || tensor->data.raw == nullptr ||
        (bytes != 0 && tensor->bytes != bytes))
        QIM_THROW(std::runtime_error(std::string("cSmartDenoiser: ") + what + " does not match window length " +
                                     std::to_string(windowLength)));
    return static_cast<float*>(tensor->data.raw);
}

void copyTensor(TfLiteTensor* to, const void* from, size_t fromBytes)
{
    std::memcpy(to->data.raw, from, std::min(to->bytes, fromBytes));
}

} // namespace

namespace QIM {

cTFModelData::cTFModelData(std::shared_ptr<const std::vector<char>> bytes) : fModelBuffer(std::move(bytes))
{
    tflite::ops::builtin::BuiltinOpResolver resolver;
    if (fModelBuffer != nullptr)
        fModel =
            tflite::FlatBufferModel::BuildFromBuffer(fModelBuffer->data(), fModelBuffer->size(), tracingReporter());
    if (fModel == nullptr)
        throwInterpreterFailure();
    checkStatus(tflite::InterpreterBuilder(fModel.get(), resolver, tracingReporter())(&fInterpreter));
}

cTFModelData::~cTFModelData() = default;

juce::var getModelMetaData(const cTFModelData& model)
{
    juce::MemoryInputStream stream(model.fModelBuffer->data(), model.fModelBuffer->size(), false);
    juce::ZipFile zip(&stream, false);
    const int index = zip.getIndexOfFileName("metadata.json", false);
    if (index < 0)
        return {};
    std::unique_ptr<juce::InputStream> entry(zip.createStreamForEntry(index));
    if (entry == nullptr)
        return {};
    return juce::JSON::parse(*entry);
}

cSmartDenoiser::cSmartDenoiser(std::shared_ptr<const std::vector<char>> maskBytes,
                               std::shared_ptr<const std::vector<char>> signalBytes)
    : fMaskModel(std::move(maskBytes)), fSignalModel(std::move(signalBytes))
{
    checkStatus(fMaskModel.fInterpreter->AllocateTensors());
    checkStatus(fSignalModel.fInterpreter->AllocateTensors());
}

cAudioSample cSmartDenoiser::run(const cAudioSample& sample, int windowLength, int hopSize, Model::iProgress& progress)
{
    const int W = windowLength;
    const int H = hopSize;
    auto contractError = [W](const std::string& what) {
        QIM_THROW(std::runtime_error("cSmartDenoiser: " + what + " does not match window length " + std::to_string(W)));
    };
    if (W < 2 || (W & (W - 1)) != 0)
        contractError("a power of two");
    if (H < 1 || H > W)
        contractError("hop size " + std::to_string(H));

    const size_t w = static_cast<size_t>(W);
    const size_t half = w / 2;
    const size_t bins = half + 1;
    tflite::Interpreter& mask = *fMaskModel.fInterpreter;
    tflite::Interpreter& signal = *fSignalModel.fInterpreter;
    TfLiteTensor* maskState = mask.input_tensor(0);
    TfLiteTensor* maskMagnitudes = mask.input_tensor(1);
    TfLiteTensor* maskGain = mask.output_tensor(0);
    TfLiteTensor* maskNext = mask.output_tensor(1);
    TfLiteTensor* signalFrame = signal.input_tensor(0);
    TfLiteTensor* signalState = signal.input_tensor(1);
    TfLiteTensor* signalNext = signal.output_tensor(0);
    TfLiteTensor* signalOut = signal.output_tensor(1);
    denoiserTensor(maskState, 0, "mask input 0", W);
    denoiserTensor(maskMagnitudes, bins * sizeof(float), "mask input 1", W);
    const float* gain = denoiserTensor(maskGain, bins * sizeof(float), "mask output 0", W);
    denoiserTensor(maskNext, maskState->bytes, "mask output 1", W);
    denoiserTensor(signalFrame, w * sizeof(float), "signal input 0", W);
    denoiserTensor(signalState, 0, "signal input 1", W);
    denoiserTensor(signalNext, signalState->bytes, "signal output 0", W);
    const float* out = denoiserTensor(signalOut, w * sizeof(float), "signal output 1", W);

    const int F = sample.getFrameCount();
    const int C = sample.getChannelCount();
    std::vector<float> result(static_cast<size_t>(C) * static_cast<size_t>(F), 0.0f);
    const int N = F >= W ? (H + F - W) / H : 0;
    const size_t h = static_cast<size_t>(H);

    for (int c = 0; c < C; ++c) {
        std::memset(maskState->data.raw, 0, maskState->bytes);
        std::memset(signalState->data.raw, 0, signalState->bytes);
        ffft::FFTReal<float> fft(W);
        std::vector<float> spectrum(w);
        std::vector<float> magnitudes(bins);
        std::vector<float> frame(w);
        fInputFrame.assign(w, 0.0f);
        fOverlapBuffer.assign(w, 0.0f);
        const float* channel = sample.getChannelData(c);
        if (N >= 1)
            std::copy(channel, channel + w, fInputFrame.begin());
        for (int n = 0; n < N; ++n) {
            if (n % W == 0)
                progress.reportProgress(n, N, std::to_string(n), 1, 1, 0.0f, "");
            fft.do_fft(spectrum.data(), fInputFrame.data());
            magnitudes[0] = std::abs(spectrum[0]);
            magnitudes[half] = std::abs(spectrum[half]);
            for (size_t k = 1; k < half; ++k)
                magnitudes[k] = std::sqrt(spectrum[k] * spectrum[k] + spectrum[half + k] * spectrum[half + k]);
            copyTensor(maskMagnitudes, magnitudes.data(), bins * sizeof(float));
            checkStatus(mask.Invoke());
            copyTensor(maskState, maskNext->data.raw, maskNext->bytes);
            for (size_t k = 0; k <= half; ++k)
                spectrum[k] *= gain[k];
            for (size_t k = 1; k < half; ++k)
                spectrum[half + k] *= gain[k];
            fft.do_ifft(spectrum.data(), frame.data());
            const float scale = 1.0f / static_cast<float>(W);
            for (float& v : frame)
                v *= scale;
            copyTensor(signalFrame, frame.data(), w * sizeof(float));
            checkStatus(signal.Invoke());
            copyTensor(signalState, signalNext->data.raw, signalNext->bytes);
            if (n + 1 < N) {
                std::copy(fInputFrame.begin() + H, fInputFrame.end(), fInputFrame.begin());
                const float* next = channel + w + static_cast<size_t>(n) * h;
                std::copy(next, next + h, fInputFrame.end() - H);
            }
            std::copy(fOverlapBuffer.begin() + H, fOverlapBuffer.end(), fOverlapBuffer.begin());
            std::fill(fOverlapBuffer.end() - H, fOverlapBuffer.end(), 0.0f);
            for (size_t i = 0; i < w; ++i)
                fOverlapBuffer[i] += out[i];
            std::copy(fOverlapBuffer.begin(), fOverlapBuffer.begin() + H,
                      result.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(c) * static_cast<size_t>(F) +
                                                              static_cast<size_t>(n) * h));
        }
    }
    return cAudioSample(std::move(result), C, sample.getSampleRate(), false);
}

} // namespace QIM

namespace {

constexpr size_t kGrooveSteps = 16;
constexpr size_t kGrooveLanes = 4;
constexpr size_t kGrooveValues = kGrooveSteps * kGrooveLanes;

[[noreturn]] void throwBeatVariantsError(const std::string& what)
{
    QIM_THROW(std::runtime_error("cBeatVariants: " + what));
}

// The float data of a tensor holding at least (or, when exact, just) count floats, else the contract error.
float* beatTensor(TfLiteTensor* tensor, size_t count, bool exact, const char* what)
{
    if (tensor == nullptr || tensor->type != kTfLiteFloat32 || tensor->data.raw == nullptr ||
        tensor->bytes < count * sizeof(float) || (exact && tensor->bytes != count * sizeof(float)))
        throwBeatVariantsError(std::string(what) + " is not float32 of " + (exact ? "" : "at least ") +
                               std::to_string(count) + " values");
    return static_cast<float*>(tensor->data.raw);
}

void resizeFirstInput(tflite::Interpreter& interpreter, const std::vector<int>& dims)
{
    if (interpreter.inputs().empty())
        throwInterpreterFailure();
    checkStatus(interpreter.ResizeInputTensor(interpreter.inputs()[0], dims));
    checkStatus(interpreter.AllocateTensors());
}

// JSON numbers arrive as int, int64 or double; a double outside the int range would make the cast undefined.
int positiveLatentDim(const juce::var& metaData)
{
    const juce::var& value = metaData["latent_dim"];
    double dim = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble())
        dim = static_cast<double>(value);
    if (!(dim >= 1.0 && dim < 2147483648.0))
        throwBeatVariantsError("encoder metadata lacks a positive latent_dim");
    return static_cast<int>(dim);
}

} // namespace

namespace QIM {

cBeatVariants::cBeatVariants(std::shared_ptr<const std::vector<char>> encoderBytes,
                             std::shared_ptr<const std::vector<char>> decoderBytes)
    : fEncoder(std::move(encoderBytes)), fDecoder(std::move(decoderBytes))
{
    fEncoder.fMetaData = getModelMetaData(fEncoder);
    tflite::Interpreter& encoder = *fEncoder.fInterpreter;
    resizeFirstInput(encoder, {1, fGrooveShape[0], fGrooveShape[1]});
    const int latentDim = positiveLatentDim(fEncoder.fMetaData);
    fLatentShape[0] = latentDim;
    tflite::Interpreter& decoder = *fDecoder.fInterpreter;
    resizeFirstInput(decoder, {1, latentDim});

    const size_t latent = static_cast<size_t>(latentDim);
    beatTensor(encoder.input_tensor(0), kGrooveValues, true, "encoder input 0");
    beatTensor(encoder.output_tensor(0), latent, false, "encoder output 0");
    beatTensor(decoder.input_tensor(0), latent, true, "decoder input 0");
    beatTensor(decoder.output_tensor(0), kGrooveValues, true, "decoder output 0");
}

void cBeatVariants::checkAmounts(const std::vector<float>& amounts, const tLanes& ranges) const
{
    if (amounts.size() > static_cast<size_t>(latentSize()))
        throwBeatVariantsError("more amounts than latent dimensions");
    if (ranges.size() < amounts.size())
        throwBeatVariantsError("fewer ranges than amounts");
    for (size_t i = 0; i < amounts.size(); ++i)
        if (ranges[i].size() < 2)
            throwBeatVariantsError("range " + std::to_string(i) + " lacks a lower or an upper end");
}

cBeatVariants::tLanes cBeatVariants::run(const tLanes& groove, std::vector<float> amounts, const tLanes& ranges,
                                         bool encodeOnly)
{
    if (groove.size() != kGrooveLanes ||
        std::any_of(groove.begin(), groove.end(), [](const auto& lane) { return lane.size() != kGrooveSteps; }))
        throwBeatVariantsError("groove is not 4 lanes of 16 steps");
    if (!encodeOnly)
        checkAmounts(amounts, ranges);

    tflite::Interpreter& encoder = *fEncoder.fInterpreter;
    float* input = beatTensor(encoder.input_tensor(0), kGrooveValues, true, "encoder input 0");
    for (size_t l = 0; l < kGrooveLanes; ++l)
        for (size_t s = 0; s < kGrooveSteps; ++s)
            input[s * kGrooveLanes + l] = groove[l][s];
    checkStatus(encoder.Invoke());
    const size_t latentDim = static_cast<size_t>(latentSize());
    const float* output = beatTensor(encoder.output_tensor(0), latentDim, false, "encoder output 0");
    std::vector<float> latent(output, output + latentDim);
    if (encodeOnly)
        return {std::move(latent)};
    return decode(latent, std::move(amounts), ranges);
}

cBeatVariants::tLanes cBeatVariants::decode(const std::vector<float>& latent, std::vector<float> amounts,
                                            const tLanes& ranges)
{
    const size_t latentDim = static_cast<size_t>(latentSize());
    if (latent.size() < latentDim)
        throwBeatVariantsError("latent vector shorter than " + std::to_string(latentDim));
    checkAmounts(amounts, ranges);

    tflite::Interpreter& decoder = *fDecoder.fInterpreter;
    float* input = beatTensor(decoder.input_tensor(0), latentDim, true, "decoder input 0");
    std::copy(latent.begin(), latent.begin() + static_cast<ptrdiff_t>(latentDim), input);
    for (size_t i = 0; i < amounts.size(); ++i) {
        const float a = amounts[i];
        float& v = input[i];
        if (a < 0.5f)
            v = v + (ranges[i][0] - v) * (1.0f - 2.0f * a);
        else if (a > 0.5f)
            v = v + 2.0f * (a - 0.5f) * (ranges[i][1] - v);
    }
    checkStatus(decoder.Invoke());
    const float* output = beatTensor(decoder.output_tensor(0), kGrooveValues, true, "decoder output 0");
    tLanes lanes(kGrooveLanes, std::vector<float>(kGrooveSteps));
    for (size_t l = 0; l < kGrooveLanes; ++l)
        for (size_t s = 0; s < kGrooveSteps; ++s)
            lanes[l][s] = output[s * kGrooveLanes + l];
    return lanes;
}

} // namespace QIM
