#pragma once
// Small model files made at test time through the model format's generated object API, written the way the
// format's own writers write them (both operator code fields set), and an appender of a stored zip archive whose
// offsets count from the start of the whole file. Weights are plain numbers chosen by the caller, so every
// output can be computed by hand.

#include "platform/kits/tflite_min/Interpreter.h"
#include "schema_generated.h"
#include "tests/support/AppendZip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TinyTflite {
using tBytes = std::vector<char>;

// Builds one subgraph: tensors (constant ones with their own buffer), operators, inputs, outputs, signatures.
class cModelBuilder
{
public:
    cModelBuilder()
    {
        fModel.version = 3;
        fModel.buffers.push_back(std::make_unique<tflite::schema::BufferT>()); // buffer 0: the empty one, by convention
        fModel.subgraphs.push_back(std::make_unique<tflite::schema::SubGraphT>());
    }

    tflite::schema::ModelT& model() { return fModel; }
    tflite::schema::SubGraphT& graph() { return *fModel.subgraphs[0]; }

    // A working tensor; a -1 in the signature marks a dimension callers may resize (stored as 1 in the shape).
    int tensor(const std::string& name, tflite::schema::TensorType type, std::vector<int> signature)
    {
        auto t = std::make_unique<tflite::schema::TensorT>();
        t->name = name;
        t->type = type;
        t->shape = signature;
        for (int& d : t->shape)
            d = d < 0 ? 1 : d;
        if (std::find(signature.begin(), signature.end(), -1) != signature.end())
            t->shape_signature = std::move(signature);
        graph().tensors.push_back(std::move(t));
        return static_cast<int>(graph().tensors.size()) - 1;
    }

    int constant(const std::string& name, tflite::schema::TensorType type, std::vector<int> shape, const void* data,
                 size_t bytes)
    {
        const int index = tensor(name, type, std::move(shape));
        auto buffer = std::make_unique<tflite::schema::BufferT>();
        buffer->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        fModel.buffers.push_back(std::move(buffer));
        graph().tensors[static_cast<size_t>(index)]->buffer = static_cast<uint32_t>(fModel.buffers.size() - 1);
        return index;
    }

    int floats(const std::string& name, std::vector<int> shape, const std::vector<float>& values)
    {
        return constant(name, tflite::schema::TensorType_FLOAT32, std::move(shape), values.data(),
                        values.size() * sizeof(float));
    }

    int ints(const std::string& name, std::vector<int> shape, const std::vector<int32_t>& values)
    {
        return constant(name, tflite::schema::TensorType_INT32, std::move(shape), values.data(),
                        values.size() * sizeof(int32_t));
    }

    // A constant of any element type from values of its C++ type (int8_t, uint8_t, int16_t, float pairs ...).
    template <class T>
    int values(const std::string& name, tflite::schema::TensorType type, std::vector<int> shape,
               const std::vector<T>& values)
    {
        return constant(name, type, std::move(shape), values.data(), values.size() * sizeof(T));
    }

    // A working tensor kept from one Invoke to the next (recurrent state).
    int variable(const std::string& name, tflite::schema::TensorType type, std::vector<int> shape)
    {
        const int index = tensor(name, type, std::move(shape));
        graph().tensors[static_cast<size_t>(index)]->is_variable = true;
        return index;
    }

    // Scales and zero points of a tensor: one each for the whole tensor, or one per index of dimension.
    void quantise(int index, std::vector<float> scales, std::vector<int64_t> zeroPoints, int dimension = 0)
    {
        auto q = std::make_unique<tflite::schema::QuantizationParametersT>();
        q->scale = std::move(scales);
        q->zero_point = std::move(zeroPoints);
        q->quantized_dimension = dimension;
        graph().tensors[static_cast<size_t>(index)]->quantization = std::move(q);
    }

    // Adds an operator; its code is entered once per operator kind.
    template <class Options = tflite::schema::AddOptionsT>
    tflite::schema::OperatorT& op(tflite::schema::BuiltinOperator code, std::vector<int> inputs,
                                  std::vector<int> outputs, std::unique_ptr<Options> options = nullptr)
    {
        auto o = std::make_unique<tflite::schema::OperatorT>();
        o->opcode_index = codeIndex(code);
        o->inputs = std::move(inputs);
        o->outputs = std::move(outputs);
        if (options != nullptr)
            o->builtin_options.Set(std::move(*options));
        graph().operators.push_back(std::move(o));
        return *graph().operators.back();
    }

    // An operator of a custom code, by its name.
    tflite::schema::OperatorT& custom(const std::string& name, std::vector<int> inputs, std::vector<int> outputs)
    {
        auto c = std::make_unique<tflite::schema::OperatorCodeT>();
        c->builtin_code = tflite::schema::BuiltinOperator_CUSTOM;
        c->deprecated_builtin_code = tflite::schema::BuiltinOperator_CUSTOM;
        c->custom_code = name;
        c->version = 1;
        fModel.operator_codes.push_back(std::move(c));
        auto o = std::make_unique<tflite::schema::OperatorT>();
        o->opcode_index = static_cast<uint32_t>(fModel.operator_codes.size() - 1);
        o->inputs = std::move(inputs);
        o->outputs = std::move(outputs);
        graph().operators.push_back(std::move(o));
        return *graph().operators.back();
    }

    void io(std::vector<int> inputs, std::vector<int> outputs)
    {
        graph().inputs = std::move(inputs);
        graph().outputs = std::move(outputs);
    }

    // Named outputs of subgraph 0; its inputs under their tensors' names, as converters write them (TensorFlow
    // Lite refuses a signature without inputs). Call after io().
    void signature(const std::string& key, const std::vector<std::pair<std::string, int>>& outputs)
    {
        auto s = std::make_unique<tflite::schema::SignatureDefT>();
        s->signature_key = key;
        for (const int index : graph().inputs) {
            auto entry = std::make_unique<tflite::schema::TensorMapT>();
            entry->name = graph().tensors[static_cast<size_t>(index)]->name;
            entry->tensor_index = static_cast<uint32_t>(index);
            s->inputs.push_back(std::move(entry));
        }
        for (const auto& [name, index] : outputs) {
            auto entry = std::make_unique<tflite::schema::TensorMapT>();
            entry->name = name;
            entry->tensor_index = static_cast<uint32_t>(index);
            s->outputs.push_back(std::move(entry));
        }
        fModel.signature_defs.push_back(std::move(s));
    }

    uint32_t codeIndex(tflite::schema::BuiltinOperator code)
    {
        for (size_t i = 0; i < fModel.operator_codes.size(); ++i)
            if (fModel.operator_codes[i]->builtin_code == code)
                return static_cast<uint32_t>(i);
        auto c = std::make_unique<tflite::schema::OperatorCodeT>();
        c->builtin_code = code;
        c->deprecated_builtin_code = static_cast<int8_t>(std::min<int>(code, 127));
        c->version = 1;
        fModel.operator_codes.push_back(std::move(c));
        return static_cast<uint32_t>(fModel.operator_codes.size() - 1);
    }

    tBytes finish() const { return pack(fModel); }

    static tBytes pack(const tflite::schema::ModelT& model)
    {
        flatbuffers::FlatBufferBuilder fbb;
        tflite::schema::FinishModelBuffer(fbb, tflite::schema::Model::Pack(fbb, &model));
        const auto* p = reinterpret_cast<const char*>(fbb.GetBufferPointer());
        return tBytes(p, p + fbb.GetSize());
    }

private:
    tflite::schema::ModelT fModel;
};

// The model with its constant int32 tensor `name` computed by the graph instead: an ADD of the same values and
// zeros runs first, so that the operators reading it meet a parameter known only when the graph runs.
inline tBytes computedByTheGraph(const tBytes& model, const std::string& name)
{
    namespace fb = tflite::schema;
    fb::ModelT m;
    fb::GetModel(model.data())->UnPackTo(&m);
    fb::SubGraphT& g = *m.subgraphs[0];
    const auto found = std::find_if(g.tensors.begin(), g.tensors.end(),
                                    [&](const std::unique_ptr<fb::TensorT>& t) { return t->name == name; });
    if (found == g.tensors.end() || (*found)->buffer == 0 || (*found)->type != fb::TensorType_INT32)
        throw std::invalid_argument("no constant int32 tensor " + name);
    fb::TensorT& target = **found;
    const int index = static_cast<int>(found - g.tensors.begin());
    const auto addTensor = [&](const std::string& suffix, uint32_t buffer) {
        auto t = std::make_unique<fb::TensorT>();
        t->name = name + suffix;
        t->type = fb::TensorType_INT32;
        t->shape = target.shape;
        t->buffer = buffer;
        g.tensors.push_back(std::move(t));
        return static_cast<int>(g.tensors.size()) - 1;
    };
    auto zeros = std::make_unique<fb::BufferT>();
    zeros->data.assign(m.buffers[target.buffer]->data.size(), 0);
    m.buffers.push_back(std::move(zeros));
    const int values = addTensor(" values", target.buffer);
    const int zero = addTensor(" zeros", static_cast<uint32_t>(m.buffers.size() - 1));
    target.buffer = 0;
    auto code = std::make_unique<fb::OperatorCodeT>();
    code->builtin_code = fb::BuiltinOperator_ADD;
    code->deprecated_builtin_code = fb::BuiltinOperator_ADD;
    code->version = 1;
    m.operator_codes.push_back(std::move(code));
    auto add = std::make_unique<fb::OperatorT>();
    add->opcode_index = static_cast<uint32_t>(m.operator_codes.size() - 1);
    add->inputs = {values, zero};
    add->outputs = {index};
    add->builtin_options.Set(fb::AddOptionsT{});
    g.operators.insert(g.operators.begin(), std::move(add));
    return cModelBuilder::pack(m);
}

template <class T> std::unique_ptr<T> options(T value)
{
    return std::make_unique<T>(std::move(value));
}

inline std::unique_ptr<tflite::schema::FullyConnectedOptionsT>
fcOptions(tflite::schema::ActivationFunctionType activation, bool keepNumDims = false)
{
    tflite::schema::FullyConnectedOptionsT o;
    o.fused_activation_function = activation;
    o.keep_num_dims = keepNumDims;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::ReshapeOptionsT> reshapeOptions(std::vector<int> shape)
{
    tflite::schema::ReshapeOptionsT o;
    o.new_shape = std::move(shape);
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::Conv2DOptionsT>
conv2dOptions(tflite::schema::Padding padding, int strideW, int strideH,
              tflite::schema::ActivationFunctionType activation = tflite::schema::ActivationFunctionType_NONE,
              int dilationW = 1, int dilationH = 1)
{
    tflite::schema::Conv2DOptionsT o;
    o.padding = padding;
    o.stride_w = strideW;
    o.stride_h = strideH;
    o.fused_activation_function = activation;
    o.dilation_w_factor = dilationW;
    o.dilation_h_factor = dilationH;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::DepthwiseConv2DOptionsT>
depthwiseOptions(tflite::schema::Padding padding, int strideW, int strideH, int depthMultiplier,
                 tflite::schema::ActivationFunctionType activation = tflite::schema::ActivationFunctionType_NONE,
                 int dilationW = 1, int dilationH = 1)
{
    tflite::schema::DepthwiseConv2DOptionsT o;
    o.padding = padding;
    o.stride_w = strideW;
    o.stride_h = strideH;
    o.depth_multiplier = depthMultiplier;
    o.fused_activation_function = activation;
    o.dilation_w_factor = dilationW;
    o.dilation_h_factor = dilationH;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::TransposeConvOptionsT>
transposeConvOptions(tflite::schema::Padding padding, int strideW, int strideH,
                     tflite::schema::ActivationFunctionType activation = tflite::schema::ActivationFunctionType_NONE)
{
    tflite::schema::TransposeConvOptionsT o;
    o.padding = padding;
    o.stride_w = strideW;
    o.stride_h = strideH;
    o.fused_activation_function = activation;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::Pool2DOptionsT>
poolOptions(tflite::schema::Padding padding, int strideW, int strideH, int filterW, int filterH,
            tflite::schema::ActivationFunctionType activation = tflite::schema::ActivationFunctionType_NONE)
{
    tflite::schema::Pool2DOptionsT o;
    o.padding = padding;
    o.stride_w = strideW;
    o.stride_h = strideH;
    o.filter_width = filterW;
    o.filter_height = filterH;
    o.fused_activation_function = activation;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::ReducerOptionsT> reducerOptions(bool keepDims)
{
    tflite::schema::ReducerOptionsT o;
    o.keep_dims = keepDims;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::UnidirectionalSequenceLSTMOptionsT>
lstmOptions(bool timeMajor, float cellClip = 0.0f, float projClip = 0.0f,
            tflite::schema::ActivationFunctionType activation = tflite::schema::ActivationFunctionType_TANH)
{
    tflite::schema::UnidirectionalSequenceLSTMOptionsT o;
    o.fused_activation_function = activation;
    o.cell_clip = cellClip;
    o.proj_clip = projClip;
    o.time_major = timeMajor;
    return options(std::move(o));
}

inline std::unique_ptr<tflite::schema::SoftmaxOptionsT> softmaxOptions(float beta)
{
    tflite::schema::SoftmaxOptionsT o;
    o.beta = beta;
    return options(std::move(o));
}

// ADD, SUB or MUL with its fused activation in the options table of its kind.
inline void elementWise(cModelBuilder& b, tflite::schema::BuiltinOperator code, int x, int y, int z,
                        tflite::schema::ActivationFunctionType activation)
{
    if (code == tflite::schema::BuiltinOperator_ADD) {
        tflite::schema::AddOptionsT o;
        o.fused_activation_function = activation;
        b.op(code, {x, y}, {z}, options(o));
    } else if (code == tflite::schema::BuiltinOperator_SUB) {
        tflite::schema::SubOptionsT o;
        o.fused_activation_function = activation;
        b.op(code, {x, y}, {z}, options(o));
    } else {
        tflite::schema::MulOptionsT o;
        o.fused_activation_function = activation;
        b.op(code, {x, y}, {z}, options(o));
    }
}

// Deterministic, varied weights: no two neighbours equal, values in (-1, 1).
inline std::vector<float> waveWeights(size_t count, float seed)
{
    std::vector<float> w(count);
    for (size_t i = 0; i < count; ++i)
        w[i] = std::sin(seed + 0.7f * static_cast<float>(i)) * 0.9f;
    return w;
}

// input {-1, in} -> FULLY_CONNECTED (weights [out, in], bias optional) -> output {-1, out}.
inline tBytes fullyConnected(int in, int out, const std::vector<float>& weights, const std::vector<float>& bias,
                             tflite::schema::ActivationFunctionType activation, bool keepNumDims = false)
{
    cModelBuilder b;
    const int x = b.tensor("input", tflite::schema::TensorType_FLOAT32, {-1, in});
    const int w = b.floats("weights", {out, in}, weights);
    // Without a bias the input list ends after the weights (as older readers expect; -1 marks it absent too).
    std::vector<int> inputs = {x, w};
    if (!bias.empty())
        inputs.push_back(b.floats("bias", {out}, bias));
    const int y = b.tensor("output", tflite::schema::TensorType_FLOAT32, {-1, out});
    b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, inputs, {y}, fcOptions(activation, keepNumDims));
    b.io({x}, {y});
    return b.finish();
}

// The denoiser's pair: a mask model (inputs state, magnitudes of bins = width/2+1; outputs gain 1 per bin, state)
// and a signal model (inputs frame of width, state; outputs state, the frame unchanged).
struct cDenoiserModels
{
    tBytes mask;
    tBytes signal;
};

inline cDenoiserModels identityWithState(int width, int stateLen)
{
    const int bins = width / 2 + 1;
    cDenoiserModels models;
    {
        cModelBuilder b;
        const int state = b.tensor("state", tflite::schema::TensorType_FLOAT32, {1, stateLen});
        const int magnitudes = b.tensor("magnitudes", tflite::schema::TensorType_FLOAT32, {1, bins});
        const int zero = b.floats("zero", {bins, bins}, std::vector<float>(static_cast<size_t>(bins * bins), 0.0f));
        const int one = b.floats("one", {bins}, std::vector<float>(static_cast<size_t>(bins), 1.0f));
        const int gain = b.tensor("gain", tflite::schema::TensorType_FLOAT32, {1, bins});
        const int next = b.tensor("next_state", tflite::schema::TensorType_FLOAT32, {1, stateLen});
        b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {magnitudes, zero, one}, {gain},
             fcOptions(tflite::schema::ActivationFunctionType_NONE));
        b.op(tflite::schema::BuiltinOperator_RESHAPE, {state}, {next}, reshapeOptions({1, stateLen}));
        b.io({state, magnitudes}, {gain, next});
        models.mask = b.finish();
    }
    {
        cModelBuilder b;
        const int frame = b.tensor("frame", tflite::schema::TensorType_FLOAT32, {1, width});
        const int state = b.tensor("state", tflite::schema::TensorType_FLOAT32, {1, stateLen});
        const int next = b.tensor("next_state", tflite::schema::TensorType_FLOAT32, {1, stateLen});
        const int out = b.tensor("out_frame", tflite::schema::TensorType_FLOAT32, {1, width});
        b.op(tflite::schema::BuiltinOperator_RESHAPE, {state}, {next}, reshapeOptions({1, stateLen}));
        b.op(tflite::schema::BuiltinOperator_RESHAPE, {frame}, {out}, reshapeOptions({1, width}));
        b.io({frame, state}, {next, out});
        models.signal = b.finish();
    }
    return models;
}

// The clustering contract: rows {-1, len} of float32 -> int32 position of each row's maximum.
inline tBytes argmaxRows(int len)
{
    cModelBuilder b;
    const int x = b.tensor("rows", tflite::schema::TensorType_FLOAT32, {-1, len});
    const int axis = b.ints("axis", {}, {1});
    const int y = b.tensor("cluster", tflite::schema::TensorType_INT32, {-1});
    tflite::schema::ArgMaxOptionsT o;
    o.output_type = tflite::schema::TensorType_INT32;
    b.op(tflite::schema::BuiltinOperator_ARG_MAX, {x, axis}, {y}, options(std::move(o)));
    b.io({x}, {y});
    return b.finish();
}

// Classifier weights of output k: waveWeights(labels * window, k + 1) (shape [labels, window]), bias 0.1 * label.
inline std::vector<float> classifierWeights(size_t k, int labels, int window)
{
    return waveWeights(static_cast<size_t>(labels * window), static_cast<float>(k + 1));
}

// The classifier contract: input {1, window, 1}, reshaped to {1, window}; per output name (in the order given,
// which the signature "serving_default" keeps) a FULLY_CONNECTED to its label count and a SOFTMAX.
inline tBytes classifier(const std::vector<std::string>& outputs, const std::vector<int>& labels, int window = 16)
{
    cModelBuilder b;
    const int x = b.tensor("waveform", tflite::schema::TensorType_FLOAT32, {1, window, 1});
    const int flat = b.tensor("flat", tflite::schema::TensorType_FLOAT32, {1, window});
    b.op(tflite::schema::BuiltinOperator_RESHAPE, {x}, {flat}, reshapeOptions({1, window}));
    std::vector<std::pair<std::string, int>> signature;
    std::vector<int> graphOutputs;
    for (size_t k = 0; k < outputs.size(); ++k) {
        std::vector<float> bias(static_cast<size_t>(labels[k]));
        for (size_t i = 0; i < bias.size(); ++i)
            bias[i] = 0.1f * static_cast<float>(i);
        const int w = b.floats(outputs[k] + "_weights", {labels[k], window}, classifierWeights(k, labels[k], window));
        const int bb = b.floats(outputs[k] + "_bias", {labels[k]}, bias);
        const int logits = b.tensor(outputs[k] + "_logits", tflite::schema::TensorType_FLOAT32, {1, labels[k]});
        const int scores = b.tensor(outputs[k], tflite::schema::TensorType_FLOAT32, {1, labels[k]});
        b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {flat, w, bb}, {logits},
             fcOptions(tflite::schema::ActivationFunctionType_NONE));
        b.op(tflite::schema::BuiltinOperator_SOFTMAX, {logits}, {scores}, softmaxOptions(1.0f));
        signature.emplace_back(outputs[k], scores);
        graphOutputs.push_back(scores);
    }
    b.io({x}, graphOutputs);
    b.signature("serving_default", signature);
    return b.finish();
}

// The groove auto-encoder: encoder {1, 16, 4} -> {1, 64} -> FULLY_CONNECTED (weights [latentDim, 64]) ->
// {1, latentDim}; decoder {1, latentDim} -> FULLY_CONNECTED (weights [64, latentDim]) -> {1, 64} -> {1, 16, 4}.
// No bias.
struct cAutoencoderModels
{
    tBytes encoder;
    tBytes decoder;
};

inline cAutoencoderModels autoencoderWith(int latentDim, const std::vector<float>& encoderWeights,
                                          const std::vector<float>& decoderWeights,
                                          tflite::schema::ActivationFunctionType encoderActivation)
{
    cAutoencoderModels models;
    {
        cModelBuilder b;
        const int groove = b.tensor("groove", tflite::schema::TensorType_FLOAT32, {1, 16, 4});
        const int flat = b.tensor("flat", tflite::schema::TensorType_FLOAT32, {1, 64});
        const int w = b.floats("enc_weights", {latentDim, 64}, encoderWeights);
        const int latent = b.tensor("latent", tflite::schema::TensorType_FLOAT32, {1, latentDim});
        b.op(tflite::schema::BuiltinOperator_RESHAPE, {groove}, {flat}, reshapeOptions({1, 64}));
        if (encoderActivation == tflite::schema::ActivationFunctionType_TANH) {
            // FULLY_CONNECTED takes no fused TANH: the layer's tanh is an operator of its own, as converters write it.
            const int dense = b.tensor("dense", tflite::schema::TensorType_FLOAT32, {1, latentDim});
            b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {flat, w}, {dense},
                 fcOptions(tflite::schema::ActivationFunctionType_NONE));
            b.op(tflite::schema::BuiltinOperator_TANH, {dense}, {latent});
        } else {
            b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {flat, w}, {latent}, fcOptions(encoderActivation));
        }
        b.io({groove}, {latent});
        models.encoder = b.finish();
    }
    {
        cModelBuilder b;
        const int latent = b.tensor("latent", tflite::schema::TensorType_FLOAT32, {1, latentDim});
        const int w = b.floats("dec_weights", {64, latentDim}, decoderWeights);
        const int flat = b.tensor("flat", tflite::schema::TensorType_FLOAT32, {1, 64});
        const int groove = b.tensor("groove", tflite::schema::TensorType_FLOAT32, {1, 16, 4});
        b.op(tflite::schema::BuiltinOperator_FULLY_CONNECTED, {latent, w}, {flat},
             fcOptions(tflite::schema::ActivationFunctionType_NONE));
        b.op(tflite::schema::BuiltinOperator_RESHAPE, {flat}, {groove}, reshapeOptions({1, 16, 4}));
        b.io({latent}, {groove});
        models.decoder = b.finish();
    }
    return models;
}

// Weights waveWeights(.., 3) and (.., 5), the encoder with TANH.
inline cAutoencoderModels autoencoder(int latentDim)
{
    const size_t count = static_cast<size_t>(latentDim * 64);
    return autoencoderWith(latentDim, waveWeights(count, 3), waveWeights(count, 5),
                           tflite::schema::ActivationFunctionType_TANH);
}

// Identity weights (latent size 64): decode(encode(g)) == g exactly, and latent value s x 4 + l is the groove
// value at step s, lane l.
inline cAutoencoderModels identityAutoencoder()
{
    std::vector<float> identity(64 * 64, 0.0f);
    for (size_t i = 0; i < 64; ++i)
        identity[i * 64 + i] = 1.0f;
    return autoencoderWith(64, identity, identity, tflite::schema::ActivationFunctionType_NONE);
}

// Keeps the reports of failing builds out of the test log and lets a test see that one was made.
class cCollectingReporter : public tflite::ErrorReporter
{
public:
    int Report(const char* format, va_list args) override
    {
        char text[512];
        const int n = std::vsnprintf(text, sizeof text, format, args);
        fLast = text;
        fAll.push_back(fLast);
        ++fCount;
        return n;
    }
    std::string fLast;
    std::vector<std::string> fAll;
    int fCount = 0;
};

// A model's bytes with the model and interpreter built on them (interpreter null when the build failed).
struct cLoaded
{
    tBytes bytes;
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
    TfLiteStatus status = kTfLiteError;
};

// Which kernels load() builds interpreters for: the default resolver's (the CPU engines where they run a node) or
// the reference kernels alone.
enum class eKernelPath
{
    kEngines,
    kReference
};

inline eKernelPath& kernelPath()
{
    static eKernelPath path = eKernelPath::kEngines;
    return path;
}

// Holds load() to one path while it lives; the tests run their tables on both.
class cKernelPath
{
public:
    explicit cKernelPath(eKernelPath path) : fBefore(kernelPath()) { kernelPath() = path; }
    ~cKernelPath() { kernelPath() = fBefore; }
    cKernelPath(const cKernelPath&) = delete;
    cKernelPath& operator=(const cKernelPath&) = delete;

private:
    eKernelPath fBefore;
};

inline constexpr eKernelPath kBothKernelPaths[] = {eKernelPath::kEngines, eKernelPath::kReference};

inline const char* kernelPathName(eKernelPath path)
{
    return path == eKernelPath::kEngines ? "engines" : "reference kernels";
}

inline std::unique_ptr<cLoaded> load(tBytes bytes, tflite::ErrorReporter* reporter)
{
    auto loaded = std::make_unique<cLoaded>();
    loaded->bytes = std::move(bytes);
    loaded->model = tflite::FlatBufferModel::BuildFromBuffer(loaded->bytes.data(), loaded->bytes.size(), reporter);
    const tflite::ops::builtin::BuiltinOpResolver engines;
    const tflite::ops::builtin::BuiltinOpResolverWithoutDefaultDelegates reference;
    const tflite::OpResolver& resolver =
        kernelPath() == eKernelPath::kEngines ? static_cast<const tflite::OpResolver&>(engines) : reference;
    loaded->status = tflite::InterpreterBuilder(loaded->model.get(), resolver, reporter)(&loaded->interpreter);
    return loaded;
}

// Appends a zip archive of stored entries behind a model; its offsets count from byte 0 of the whole file.
inline void appendArchive(tBytes& file, const std::vector<std::pair<std::string, std::string>>& entries)
{
    DravelTest::appendZip(file, entries);
}
} // namespace TinyTflite
