// The hybrid forms of LSTM, UNIDIRECTIONAL_SEQUENCE_LSTM, BIDIRECTIONAL_SEQUENCE_LSTM, RNN,
// UNIDIRECTIONAL_SEQUENCE_RNN and BIDIRECTIONAL_SEQUENCE_RNN: the float32 variants' models with int8 weight
// matrices and peepholes, against the cell equations over the dequantised weights with every vector quantised per
// batch row as the kernels quantise it (symmetric, or asymmetric with asymmetric_quantize_inputs), within 1e-5 (the
// float32 kernels' own bound: a reference that left the vectors unquantised is off by about 1e-2); and the
// quantisation records they refuse.

#include "tests/platform/kits/tflite_min/RecurrentModels.h"

#include <gtest/gtest.h>

namespace recurrentHybrid {
using namespace recurrentModels;

constexpr auto kUint8 = fb::TensorType_UINT8;

struct cHybridLstm
{
    cLstmVariant v;
    // Goes to both sides of the comparison, the model's option and the reference's quantiser. The
    // two must agree, or the results drift apart by far more than the tolerance.
    bool asymmetric = false;
    fb::TensorType weights = fb::TensorType_INT8;
};

// The inner braces are the float32 variant and what follows them is the hybrid part, so a
// misplaced brace turns a variant's field into the asymmetric flag. Fields are positional, and {}
// stands for a default that a later field forces into the list.
std::vector<cHybridLstm> hybridLstms()
{
    const cLstmCellOptions relu{fb::ActivationFunctionType_RELU};
    const cLstmCellOptions clipped{fb::ActivationFunctionType_TANH, 0.3f, 0.2f};
    // Cell count and projected size differ here (4 and 2) and in the next spec (3 and 2), so a
    // kernel that takes one for the other cannot give the right result by chance.
    const cLstmSpec peepholesProjection{4, 2, false, true, true};
    const cLstmSpec coupledEverything{3, 2, true, true, false, true};
    // clang-format off
    return {
        {{"hybrid lstm one step", kLstm, 2, 1, 3, kPlain}},
        {{"hybrid lstm one step, peepholes and projection, asymmetric", kLstm, 2, 1, 3, peepholesProjection}, true},
        {{"hybrid lstm one step, layer normalisation", kLstm, 2, 1, 3, kLayerNorm}},
        {{"hybrid sequence lstm, the plain cell", kSequenceLstm, 2, 4, 3, {3}}},
        {{"hybrid sequence lstm, the plain cell, asymmetric, time-major", kSequenceLstm, 2, 3, 3, {3}, {}, {}, true},
         true},
        // The plain cell of enough work for the float32 engine, which must leave hybrid nodes to the cell.
        {{"hybrid sequence lstm, the plain cell, 16 steps of 8 inputs and 8 cells", kSequenceLstm, 2, 16, 8, {8}}},
        {{"hybrid sequence lstm, layer normalisation", kSequenceLstm, 2, 4, 3, kLayerNorm}},
        {{"hybrid sequence lstm, uint8 weights, peepholes and projection", kSequenceLstm, 2, 3, 3,
          peepholesProjection}, false, kUint8},
        {{"hybrid sequence lstm, layer normalisation, asymmetric, relu", kSequenceLstm, 2, 3, 2, kLayerNorm, {}, relu,
          true}, true},
        {{"hybrid sequence lstm, coupled gates, peepholes, projection, layer normalisation, clipping", kSequenceLstm,
          1, 5, 3, coupledEverything, {}, clipped}, true},
        {{"hybrid bidirectional lstm, merged outputs, time-major", kBidirectionalLstm, 2, 3, 3, peepholesProjection,
          {4, 2, true, true}, {}, true, true}},
        {{"hybrid bidirectional lstm, auxiliary weights, asymmetric", kBidirectionalLstm, 2, 3, 2, kPlain, kPlain, {},
          true, false, 3, true}, true},
        {{"hybrid bidirectional lstm, auxiliary input as the backward input", kBidirectionalLstm, 1, 4, 2, kPlain,
          kPlain, clipped, true, false, 2}},
    };
    // clang-format on
}

// The model is built as float32 and then rewritten by hybridised, while the reference starts from
// the same variant and quantises its vectors itself. The two meet only in the final values.
TEST(TfliteRecurrentHybrid, LstmFormsQuantiseEachVectorPerBatchRow)
{
    for (const cHybridLstm& c : hybridLstms()) {
        // Made once per case and captured by reference below, so it has to outlive the call that
        // runs the lambda.
        const tRowQuantiser quantise = rowQuantiser(c.asymmetric);
        expectRecurrent(c.v.label, lstmVariantModel(c.v, hybridised(c.asymmetric, c.weights)),
                        [&](const tValues& in, int rounds) { return lstmVariantReference(c.v, in, rounds, quantise); });
    }
}

struct cHybridRnn
{
    cRnnVariant v;
    // As with the LSTM cases, one flag sets both the model's option and the reference's quantiser.
    bool asymmetric = false;
    fb::TensorType weights = fb::TensorType_INT8;
};

std::vector<cHybridRnn> hybridRnns()
{
    // Named because the fields are positional: a case that sets the layout or the outputs has to
    // spell out the activation before them, even where it is the usual one.
    const auto tanh = fb::ActivationFunctionType_TANH;
    const auto relu = fb::ActivationFunctionType_RELU;
    // clang-format off
    return {
        {{"hybrid rnn one step", kRnn, 2, 1, 3, 4}},
        {{"hybrid rnn one step, relu, asymmetric", kRnn, 3, 1, 2, 3, 0, relu}, true},
        {{"hybrid sequence rnn, batch-major", kSequenceRnn, 2, 4, 3, 3}},
        {{"hybrid sequence rnn, uint8 weights, asymmetric", kSequenceRnn, 2, 3, 3, 2}, true, kUint8},
        {{"hybrid sequence rnn, time-major, asymmetric", kSequenceRnn, 2, 3, 2, 4, 0, tanh, true}, true},
        {{"hybrid bidirectional rnn, separate outputs", kBidirectionalRnn, 2, 3, 3, 3, 2}},
        {{"hybrid bidirectional rnn, merged, auxiliary weights, asymmetric", kBidirectionalRnn, 2, 3, 2, 3, 3, tanh,
          true, true, 2, true}, true},
        {{"hybrid bidirectional rnn, auxiliary input as the backward input", kBidirectionalRnn, 1, 4, 2, 2, 3, tanh,
          false, false, 2}},
    };
    // clang-format on
}

// Works as the LSTM test does, with the RNN's own model builder and reference; the rewriting to
// hybrid weights and the row quantiser are shared.
TEST(TfliteRecurrentHybrid, RnnFormsQuantiseEachVectorPerBatchRow)
{
    for (const cHybridRnn& c : hybridRnns()) {
        const tRowQuantiser quantise = rowQuantiser(c.asymmetric);
        expectRecurrent(c.v.label, rnnVariantModel(c.v, hybridised(c.asymmetric, c.weights)),
                        [&](const tValues& in, int rounds) { return rnnVariantReference(c.v, in, rounds, quantise); });
    }
}

// A change to the quantisation record (or type) of the operator's input `position`, after the model is hybrid. (A
// scale that is not positive and finite the builder refuses for every tensor.)
tMutate record(size_t position, std::function<void(fb::TensorT&)> change)
{
    // Captures by value, since the returned function runs after the arguments of record are gone.
    return [=](fb::ModelT& m) {
        // Must come first: the quantisation records that change edits are put there by this step.
        hybridised(false)(m);
        const auto& op = *m.subgraphs[0]->operators[0];
        // The position counts the operator's inputs and is translated to a tensor index here. It
        // must name an input the variant really has, because an omitted optional one is stored as
        // -1.
        change(*m.subgraphs[0]->tensors[static_cast<size_t>(op.inputs[position])]);
    };
}

TEST(TfliteRecurrentHybrid, WeightRecordsOutsideTheHybridFormAreRefusedAtAllocation)
{
    // Peepholes and projection are switched on so that the operator has the inputs 10, 11 and 16
    // that cases below alter.
    const cLstmVariant lstm{"", kLstm, 2, 1, 3, {4, 2, false, true, true}}; // peepholes and projection
    // Auxiliary weights are present here and in the bidirectional RNN below; the latter's are
    // altered at position 11.
    const cLstmVariant bidi{"", kBidirectionalLstm, 2, 3, 2, kPlain, kPlain, {}, true, false, 3, true};
    const cRnnVariant rnn{"", kRnn, 2, 1, 3, 4};
    const cRnnVariant bidiRnn{"",  kBidirectionalRnn, 2, 3, 2, 3, 3, fb::ActivationFunctionType_TANH, true, true, 2,
                              true};
    const auto perChannel = [](fb::TensorT& t) {
        t.quantization->scale.assign(static_cast<size_t>(t.shape[0]), t.quantization->scale[0]);
        t.quantization->zero_point.assign(static_cast<size_t>(t.shape[0]), 0);
    };
    // Replaces the whole list by a single 1. The scale stays as it was, so the zero point is what
    // the kernel has to object to.
    const auto zeroPoint = [](fb::TensorT& t) { t.quantization->zero_point = {1}; };
    // Drops the record but leaves the type int8, so the weights have no scale to be read with.
    const auto noRecord = [](fb::TensorT& t) { t.quantization.reset(); };
    // uint8 weights as such are accepted in the cases above, so it is the zero point of 128 that
    // sets this model apart.
    const auto uint8ZeroPoint128 = [](fb::TensorT& t) {
        t.type = kUint8;
        t.quantization->zero_point = {128};
    };
    // The hybrid RNN's recurrent weights replaced by a float32 matrix of their shape.
    const tMutate floatRecurrent = [](fb::ModelT& m) {
        // Run first, so that the remaining weights are int8 and the node mixes the two kinds.
        hybridised(false)(m);
        auto& graph = *m.subgraphs[0];
        auto matrix = std::make_unique<fb::TensorT>();
        matrix->name = "float_r";
        matrix->type = fb::TensorType_FLOAT32;
        // The variant rnn has four units, so the shape is the right one and the type alone is at
        // odds.
        matrix->shape = {4, 4};
        m.buffers.push_back(std::make_unique<fb::BufferT>());
        // Sixteen float32 zeros, 64 bytes. With data of the correct size the tensor is a proper
        // constant, and its size gives no other ground for refusal.
        m.buffers.back()->data.assign(16 * sizeof(float), 0);
        matrix->buffer = static_cast<uint32_t>(m.buffers.size() - 1);
        graph.tensors.push_back(std::move(matrix));
        // Input 2 is the recurrent matrix. The int8 tensor it pointed to stays in the graph
        // without a reader, which keeps the other indices valid.
        graph.operators[0]->inputs[2] = static_cast<int>(graph.tensors.size() - 1);
    };
    // The numbers given to record are positions among the operator's inputs. For the LSTM, 1 to 4
    // are input weights, 5 to 8 recurrent weights, 9 to 11 peepholes and 16 the projection, so the
    // list touches each of these groups.
    const std::pair<const char*, tBytes> cases[] = {
        {"lstm input weights of one scale per cell", lstmVariantModel(lstm, record(4, perChannel))},
        {"lstm input weights of zero point 1", lstmVariantModel(lstm, record(1, zeroPoint))},
        {"lstm input weights without a quantisation record", lstmVariantModel(lstm, record(2, noRecord))},
        {"lstm uint8 recurrent weights of zero point 128", lstmVariantModel(lstm, record(5, uint8ZeroPoint128))},
        {"lstm peephole without a quantisation record", lstmVariantModel(lstm, record(10, noRecord))},
        {"lstm peephole of zero point 1", lstmVariantModel(lstm, record(11, zeroPoint))},
        {"lstm projection of one scale per output", lstmVariantModel(lstm, record(16, perChannel))},
        {"bidirectional lstm backward recurrent weights of one scale per cell",
         lstmVariantModel(bidi, record(24, perChannel))},
        {"rnn weights of one scale per unit", rnnVariantModel(rnn, record(1, perChannel))},
        {"rnn float32 recurrent weights beside int8 weights", rnnVariantModel(rnn, floatRecurrent)},
        {"bidirectional rnn auxiliary weights of zero point 1", rnnVariantModel(bidiRnn, record(11, zeroPoint))},
    };
    for (const auto& [label, model] : cases)
        expectRefusedAtAllocation(label, model);
}
} // namespace recurrentHybrid
