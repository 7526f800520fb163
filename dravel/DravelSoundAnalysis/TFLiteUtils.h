#pragma once
// Machine-learning runners of the sound analysis: the holder of one model file (a model with an optional zip of
// side files appended) and its interpreter, and the two-network denoiser built on it. One thread at a time.

#include "platform/audio/api/cAudioSample.h"

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace tflite {
class FlatBufferModel;
class Interpreter;
} // namespace tflite

namespace Model {
class iProgress;
} // namespace Model

namespace QIM {

class cTFModelData
{
public:
    // Throws std::runtime_error("failed to create TFLiteInterpreter") when no interpreter can be built.
    explicit cTFModelData(std::shared_ptr<const std::vector<char>> bytes);
    ~cTFModelData();
    cTFModelData(const cTFModelData&) = delete;
    cTFModelData& operator=(const cTFModelData&) = delete;

    // Destroyed in reverse order: the interpreter before the model, the model before the bytes it points into.
    std::shared_ptr<const std::vector<char>> fModelBuffer;
    std::unique_ptr<tflite::FlatBufferModel> fModel;
    std::unique_ptr<tflite::Interpreter> fInterpreter;
    juce::var fMetaData;
};

// The parsed "metadata.json" of the archive behind the model, or a void var.
juce::var getModelMetaData(const cTFModelData& model);

class cSmartDenoiser
{
public:
    // Throws what cTFModelData throws, and the same error when a model's tensors cannot be allocated.
    cSmartDenoiser(std::shared_ptr<const std::vector<char>> maskBytes,
                   std::shared_ptr<const std::vector<char>> signalBytes);

    // windowLength: a power of two matching the models; 1 <= hopSize <= windowLength. Throws std::runtime_error
    // for parameters or models outside that contract and for a failed inference, and the stop exception of
    // progress; the result has the shape and rate of sample.
    cAudioSample run(const cAudioSample& sample, int windowLength, int hopSize, Model::iProgress& progress);

private:
    cTFModelData fMaskModel;
    cTFModelData fSignalModel;
    std::vector<float> fInputFrame;
    std::vector<float> fOverlapBuffer;
};

} // namespace QIM
