#pragma once
// Models as converters write layers whose sizes the graph computes, a body whose batch is read from the input's
// shape (SHAPE, STRIDED_SLICE, PACK, RESHAPE) rather than fixed in the file, and models of several subgraphs:
// control flow (WHILE, IF, CALL_ONCE) and resource variables.

#include "tests/support/TinyTfliteModel.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace TinyTflite {
// The batch of a [-1, ...] tensor as an int32 scalar: SHAPE, then STRIDED_SLICE of element 0 shrunk to a scalar.
inline int batchOf(cModelBuilder& b, int x, const std::string& name)
{
    namespace tfs = tflite::schema;
    const int shape = b.tensor(name + "_shape", tfs::TensorType_INT32, {2});
    tfs::ShapeOptionsT shapeOptions;
    shapeOptions.out_type = tfs::TensorType_INT32;
    b.op(tfs::BuiltinOperator_SHAPE, {x}, {shape}, options(shapeOptions));
    const int batch = b.tensor(name + "_batch", tfs::TensorType_INT32, {});
    tfs::StridedSliceOptionsT slice;
    slice.shrink_axis_mask = 1;
    b.op(tfs::BuiltinOperator_STRIDED_SLICE,
         {shape, b.ints(name + "_begin", {1}, {0}), b.ints(name + "_end", {1}, {1}), b.ints(name + "_step", {1}, {1})},
         {batch}, options(slice));
    return batch;
}

// RESHAPE of x to [batch, dims...], the shape packed from the computed batch and constants.
inline int reshapeToBatch(cModelBuilder& b, int x, int batch, const std::vector<int>& dims, const std::string& name)
{
    namespace tfs = tflite::schema;
    std::vector<int> parts = {batch};
    for (size_t i = 0; i < dims.size(); ++i)
        parts.push_back(b.ints(name + "_dim" + std::to_string(i), {}, {dims[i]}));
    const int shape = b.tensor(name + "_shape", tfs::TensorType_INT32, {static_cast<int>(parts.size())});
    tfs::PackOptionsT pack;
    pack.values_count = static_cast<int>(parts.size());
    b.op(tfs::BuiltinOperator_PACK, parts, {shape}, options(pack));
    std::vector<int> placeholder = {1};
    placeholder.insert(placeholder.end(), dims.begin(), dims.end());
    const int y = b.tensor(name, b.graph().tensors[static_cast<size_t>(x)]->type, placeholder);
    b.op(tfs::BuiltinOperator_RESHAPE, {x, shape}, {y});
    return y;
}

// The clustering contract with a batch the graph computes: rows {-1, len} -> RESHAPE to [batch, 1, len] -> MUL by 2
// -> RESHAPE to [batch, len] -> ARG_MAX over each row (int32). Each row's answer is the position of its maximum.
inline tBytes argmaxRowsComputedBatch(int len)
{
    namespace tfs = tflite::schema;
    cModelBuilder b;
    const int x = b.tensor("rows", tfs::TensorType_FLOAT32, {-1, len});
    const int batch = batchOf(b, x, "rows");
    const int lifted = reshapeToBatch(b, x, batch, {1, len}, "lifted");
    const int doubled = b.tensor("doubled", tfs::TensorType_FLOAT32, {1, 1, len});
    elementWise(b, tfs::BuiltinOperator_MUL, lifted, b.floats("two", {}, {2.0f}), doubled,
                tfs::ActivationFunctionType_NONE);
    const int flat = reshapeToBatch(b, doubled, batch, {len}, "flat");
    const int y = b.tensor("cluster", tfs::TensorType_INT32, {-1});
    tfs::ArgMaxOptionsT o;
    o.output_type = tfs::TensorType_INT32;
    b.op(tfs::BuiltinOperator_ARG_MAX, {flat, b.ints("axis", {}, {1})}, {y}, options(std::move(o)));
    b.io({x}, {y});
    return b.finish();
}

// Moves the subgraph another builder made into this model as a new subgraph (its constants' buffers and operator
// codes with it); gives its index.
inline int addSubgraph(cModelBuilder& model, cModelBuilder& part)
{
    namespace tfs = tflite::schema;
    auto graph = std::move(part.model().subgraphs[0]);
    const auto firstBuffer = static_cast<uint32_t>(model.model().buffers.size());
    for (size_t i = 1; i < part.model().buffers.size(); ++i)
        model.model().buffers.push_back(std::move(part.model().buffers[i]));
    for (auto& t : graph->tensors)
        if (t->buffer != 0)
            t->buffer = t->buffer - 1 + firstBuffer;
    for (auto& op : graph->operators) {
        const auto& code = *part.model().operator_codes[op->opcode_index];
        op->opcode_index = model.codeIndex(code.builtin_code);
    }
    model.model().subgraphs.push_back(std::move(graph));
    return static_cast<int>(model.model().subgraphs.size()) - 1;
}

inline std::unique_ptr<tflite::schema::WhileOptionsT> whileOptions(int cond, int body)
{
    tflite::schema::WhileOptionsT o;
    o.cond_subgraph_index = cond;
    o.body_subgraph_index = body;
    return options(o);
}

inline std::unique_ptr<tflite::schema::IfOptionsT> ifOptions(int thenBranch, int elseBranch)
{
    tflite::schema::IfOptionsT o;
    o.then_subgraph_index = thenBranch;
    o.else_subgraph_index = elseBranch;
    return options(o);
}

inline std::unique_ptr<tflite::schema::CallOnceOptionsT> callOnceOptions(int init)
{
    tflite::schema::CallOnceOptionsT o;
    o.init_subgraph_index = init;
    return options(o);
}

inline int varHandle(cModelBuilder& b, const std::string& name)
{
    namespace tfs = tflite::schema;
    const int h = b.tensor(name + "_handle", tfs::TensorType_RESOURCE, {});
    tfs::VarHandleOptionsT o;
    o.shared_name = name;
    b.op(tfs::BuiltinOperator_VAR_HANDLE, {}, {h}, options(o));
    return h;
}

// A condition subgraph "step < limit" over the loop values (step: int32 scalar at position stepAt of types).
inline int countingCondition(cModelBuilder& model,
                             const std::vector<std::pair<tflite::schema::TensorType, std::vector<int>>>& values,
                             size_t stepAt, int32_t limit)
{
    namespace tfs = tflite::schema;
    cModelBuilder c;
    std::vector<int> ins;
    for (size_t i = 0; i < values.size(); ++i)
        ins.push_back(c.tensor(std::string("v").append(std::to_string(i)), values[i].first, values[i].second));
    const int verdict = c.tensor("more", tfs::TensorType_BOOL, {});
    c.op(tfs::BuiltinOperator_LESS, {ins[stepAt], c.ints("limit", {}, {limit})}, {verdict});
    c.io(ins, {verdict});
    return addSubgraph(model, c);
}
// A GRU layer as Keras writes it (reset gate after the recurrent product): per gate z, r, n input weights [cells,
// depth], recurrent weights [cells, cells], an input bias and, for n, a recurrent bias.
struct cGru
{
    int depth = 0, cells = 0;
    std::vector<float> w[3], u[3], b[3], recurrentBiasN;
};

inline cGru gruWeights(int depth, int cells, float seed)
{
    cGru g;
    g.depth = depth;
    g.cells = cells;
    for (int k = 0; k < 3; ++k) {
        g.w[k] = waveWeights(static_cast<size_t>(cells * depth), seed + static_cast<float>(k));
        g.u[k] = waveWeights(static_cast<size_t>(cells * cells), seed + 3.0f + static_cast<float>(k));
        g.b[k] = waveWeights(static_cast<size_t>(cells), seed + 6.0f + static_cast<float>(k));
        for (float& v : g.w[k])
            v *= 0.5f;
        for (float& v : g.u[k])
            v *= 0.5f;
    }
    g.recurrentBiasN = waveWeights(static_cast<size_t>(cells), seed + 9.0f);
    return g;
}

// h' = z * h + (1 - z) * n of one step over x [1, depth] in double precision.
inline std::vector<double> gruStep(const cGru& g, const std::vector<double>& x, const std::vector<double>& h)
{
    const auto dense = [](const std::vector<float>& w, const std::vector<double>& v, size_t row) {
        double sum = 0.0;
        for (size_t i = 0; i < v.size(); ++i)
            sum += static_cast<double>(w[row * v.size() + i]) * v[i];
        return sum;
    };
    std::vector<double> next(h.size());
    for (size_t c = 0; c < h.size(); ++c) {
        const double z = 1.0 / (1.0 + std::exp(-(dense(g.w[0], x, c) + g.b[0][c] + dense(g.u[0], h, c))));
        const double r = 1.0 / (1.0 + std::exp(-(dense(g.w[1], x, c) + g.b[1][c] + dense(g.u[1], h, c))));
        const double n = std::tanh(dense(g.w[2], x, c) + g.b[2][c] + r * (dense(g.u[2], h, c) + g.recurrentBiasN[c]));
        next[c] = z * h[c] + (1.0 - z) * n;
    }
    return next;
}

// The cell as operators: x [1, depth], h [1, cells] -> h' [1, cells].
inline int gruCell(cModelBuilder& b, const cGru& g, int x, int h, const std::string& name)
{
    namespace tfs = tflite::schema;
    constexpr auto F = tfs::TensorType_FLOAT32;
    constexpr auto kNone = tfs::ActivationFunctionType_NONE;
    const auto fresh = [&](const std::string& what) { return b.tensor(name + what, F, {1, g.cells}); };
    const auto dense = [&](int in, const std::vector<float>& w, int depth, const std::vector<float>* bias,
                           const std::string& what) {
        std::vector<int> inputs = {in, b.floats(name + what + "_w", {g.cells, depth}, w)};
        if (bias != nullptr)
            inputs.push_back(b.floats(name + what + "_b", {g.cells}, *bias));
        const int out = fresh(what);
        b.op(tfs::BuiltinOperator_FULLY_CONNECTED, inputs, {out}, fcOptions(kNone));
        return out;
    };
    const auto binary = [&](tfs::BuiltinOperator code, int l, int r, const std::string& what) {
        const int out = fresh(what);
        elementWise(b, code, l, r, out, kNone);
        return out;
    };
    const auto unary = [&](tfs::BuiltinOperator code, int in, const std::string& what) {
        const int out = fresh(what);
        b.op(code, {in}, {out});
        return out;
    };
    int gate[2];
    for (int k = 0; k < 2; ++k) {
        const std::string kName = k == 0 ? "_z" : "_r";
        gate[k] = unary(tfs::BuiltinOperator_LOGISTIC,
                        binary(tfs::BuiltinOperator_ADD, dense(x, g.w[k], g.depth, &g.b[k], kName + "x"),
                               dense(h, g.u[k], g.cells, nullptr, kName + "h"), kName + "sum"),
                        kName);
    }
    const int recurrent = dense(h, g.u[2], g.cells, &g.recurrentBiasN, "_nh");
    const int n = unary(tfs::BuiltinOperator_TANH,
                        binary(tfs::BuiltinOperator_ADD, dense(x, g.w[2], g.depth, &g.b[2], "_nx"),
                               binary(tfs::BuiltinOperator_MUL, gate[1], recurrent, "_rn"), "_nsum"),
                        "_n");
    const int kept = binary(tfs::BuiltinOperator_MUL, gate[0], binary(tfs::BuiltinOperator_SUB, h, n, "_hn"), "_zh");
    return binary(tfs::BuiltinOperator_ADD, n, kept, "_next");
}

// Row t of a sequence [steps, depth] as [1, depth]; index: an int32 scalar tensor.
inline int sequenceRow(cModelBuilder& b, int sequence, int index, int depth, const std::string& name)
{
    namespace tfs = tflite::schema;
    const int row = b.tensor(name + "_row", tfs::TensorType_FLOAT32, {depth});
    b.op(tfs::BuiltinOperator_GATHER, {sequence, index}, {row}, options(tfs::GatherOptionsT{}));
    const int x = b.tensor(name + "_x", tfs::TensorType_FLOAT32, {1, depth});
    b.op(tfs::BuiltinOperator_RESHAPE, {row}, {x}, reshapeOptions({1, depth}));
    return x;
}

// The converter's form: WHILE step < steps over (step, h, sequence), the cell in the body. Gives the final h
// (output 1 of the WHILE); h0 and sequence [steps, depth] are tensors of b.
inline int gruLoop(cModelBuilder& b, const cGru& g, int steps, int sequence, int h0, const std::string& name)
{
    namespace tfs = tflite::schema;
    constexpr auto F = tfs::TensorType_FLOAT32;
    constexpr auto I32 = tfs::TensorType_INT32;
    const int cond = countingCondition(b, {{I32, {}}, {F, {1, g.cells}}, {F, {steps, g.depth}}}, 0, steps);
    cModelBuilder body;
    const int step = body.tensor("step", I32, {});
    const int h = body.tensor("h", F, {1, g.cells});
    const int seq = body.tensor("sequence", F, {steps, g.depth});
    const int next = gruCell(body, g, sequenceRow(body, seq, step, g.depth, "body"), h, "cell");
    const int nextStep = body.tensor("next_step", I32, {});
    elementWise(body, tfs::BuiltinOperator_ADD, step, body.ints("one", {}, {1}), nextStep,
                tfs::ActivationFunctionType_NONE);
    body.io({step, h, seq}, {nextStep, next, seq});
    const int bodyIndex = addSubgraph(b, body);
    const int stepOut = b.tensor(name + "_steps", I32, {});
    const int hOut = b.tensor(name + "_h", F, {1, g.cells});
    const int seqOut = b.tensor(name + "_sequence", F, {steps, g.depth});
    b.op(tfs::BuiltinOperator_WHILE, {b.ints(name + "_start", {}, {0}), h0, sequence}, {stepOut, hOut, seqOut},
         whileOptions(cond, bodyIndex));
    return hOut;
}

// sequence [steps, depth], h0 [1, cells] -> h after the last step: as a WHILE loop, or unrolled into plain operators.
inline tBytes gruSequenceModel(const cGru& g, int steps, bool loop)
{
    namespace tfs = tflite::schema;
    cModelBuilder b;
    const int seq = b.tensor("sequence", tfs::TensorType_FLOAT32, {steps, g.depth});
    const int h0 = b.tensor("h0", tfs::TensorType_FLOAT32, {1, g.cells});
    int h = h0;
    if (loop) {
        h = gruLoop(b, g, steps, seq, h0, "gru");
    } else {
        for (int t = 0; t < steps; ++t) {
            const std::string name = "step" + std::to_string(t);
            h = gruCell(b, g, sequenceRow(b, seq, b.ints(name + "_index", {}, {t}), g.depth, name), h, name);
        }
    }
    b.io({seq, h0}, {h});
    return b.finish();
}

// The denoiser's mask model with a GRU as the converter writes a stateful layer: inputs state {1, 4} and magnitudes
// {1, bins}; CALL_ONCE zeroes the resource variable "gru_state", each call reads it, runs the WHILE over the one
// step and assigns it back; the gain is LOGISTIC of a FULLY_CONNECTED of the new state; the state input is passed on.
inline tBytes gruMaskModel(const cGru& g, const std::vector<float>& maskWeights)
{
    namespace tfs = tflite::schema;
    constexpr auto F = tfs::TensorType_FLOAT32;
    const int bins = g.depth;
    cModelBuilder b;
    const int state = b.tensor("state", F, {1, 4});
    const int magnitudes = b.tensor("magnitudes", F, {1, bins});
    cModelBuilder init;
    {
        const int h = varHandle(init, "gru_state");
        init.op(tfs::BuiltinOperator_ASSIGN_VARIABLE,
                {h, init.floats("zeros", {1, g.cells}, std::vector<float>(static_cast<size_t>(g.cells), 0.0f))}, {});
        init.io({}, {});
    }
    b.op(tfs::BuiltinOperator_CALL_ONCE, {}, {}, callOnceOptions(addSubgraph(b, init)));
    const int handle = varHandle(b, "gru_state");
    const int h0 = b.tensor("h0", F, {1, g.cells});
    b.op(tfs::BuiltinOperator_READ_VARIABLE, {handle}, {h0});
    const int h = gruLoop(b, g, 1, magnitudes, h0, "gru");
    b.op(tfs::BuiltinOperator_ASSIGN_VARIABLE, {handle, h}, {});
    const int logits = b.tensor("logits", F, {1, bins});
    b.op(tfs::BuiltinOperator_FULLY_CONNECTED, {h, b.floats("mask_w", {bins, g.cells}, maskWeights)}, {logits},
         fcOptions(tfs::ActivationFunctionType_NONE));
    const int gain = b.tensor("gain", F, {1, bins});
    b.op(tfs::BuiltinOperator_LOGISTIC, {logits}, {gain});
    const int next = b.tensor("next_state", F, {1, 4});
    b.op(tfs::BuiltinOperator_RESHAPE, {state}, {next}, reshapeOptions({1, 4}));
    b.io({state, magnitudes}, {gain, next});
    return b.finish();
}

// GATHER (nd false) or GATHER_ND of single elements at `count` indices from a 1-D table, or GATHER along the last
// axis of each row of a 2-D one.
inline tBytes elementGatherModel(bool nd, int count, std::vector<int> table = {4096},
                                 tflite::schema::TensorType type = tflite::schema::TensorType_FLOAT32)
{
    namespace tfs = tflite::schema;
    cModelBuilder b;
    const int params = b.tensor("params", type, table);
    const int indices =
        b.tensor("indices", tfs::TensorType_INT32, nd ? std::vector<int>{count, 1} : std::vector<int>{count});
    std::vector<int> picked(table.begin(), table.end() - 1);
    picked.push_back(count);
    const int y = b.tensor("y", type, picked);
    if (type == tfs::TensorType_INT8)
        for (const int t : {params, y})
            b.quantise(t, {1.0f / 127}, {0});
    tfs::OperatorT& op =
        b.op(nd ? tfs::BuiltinOperator_GATHER_ND : tfs::BuiltinOperator_GATHER, {params, indices}, {y});
    if (!nd) {
        tfs::GatherOptionsT o;
        o.axis = static_cast<int>(table.size()) - 1;
        op.builtin_options.Set(o);
    }
    b.io({params, indices}, {y});
    return b.finish();
}

inline tBytes elementScatterModel(int count, int table = 4096)
{
    namespace tfs = tflite::schema;
    cModelBuilder b;
    const int indices = b.tensor("indices", tfs::TensorType_INT32, {count, 1});
    const int updates = b.tensor("updates", tfs::TensorType_FLOAT32, {count});
    const int y = b.tensor("y", tfs::TensorType_FLOAT32, {table});
    b.op(tfs::BuiltinOperator_SCATTER_ND, {indices, updates, b.ints("shape", {1}, {table})}, {y});
    b.io({indices, updates}, {y});
    return b.finish();
}

// One operator over graph inputs of the shapes `in`, all of `type` (int8 and int16 quantised around 0), then the
// constants `operands` adds, into an output of `out` (of `outType` when given); `options` sets the operator's
// options and may quantise the output otherwise.
inline tBytes oneOperator(tflite::schema::BuiltinOperator code, tflite::schema::TensorType type,
                          const std::vector<std::vector<int>>& in, std::vector<int> out,
                          const std::function<std::vector<int>(cModelBuilder&)>& operands = nullptr,
                          const std::function<void(cModelBuilder&, tflite::schema::OperatorT&, int)>& options = nullptr,
                          int outType = -1)
{
    namespace tfs = tflite::schema;
    cModelBuilder b;
    const auto quantised = [&](int t) {
        if (b.graph().tensors[static_cast<size_t>(t)]->type == tfs::TensorType_INT8 ||
            b.graph().tensors[static_cast<size_t>(t)]->type == tfs::TensorType_INT16)
            b.quantise(t, {1.0f / 64}, {0});
        return t;
    };
    std::vector<int> inputs;
    for (size_t i = 0; i < in.size(); ++i)
        inputs.push_back(quantised(b.tensor("x" + std::to_string(i), type, in[i])));
    const std::vector<int> graphInputs = inputs;
    if (operands)
        for (const int c : operands(b))
            inputs.push_back(c);
    const int y = quantised(b.tensor("y", outType < 0 ? type : static_cast<tfs::TensorType>(outType), std::move(out)));
    tfs::OperatorT& o = b.op(code, inputs, {y});
    if (options)
        options(b, o, y);
    b.io(graphInputs, {y});
    return b.finish();
}

} // namespace TinyTflite
