/*
 * Turns a loaded model into an interpreter, or reports the first thing that does not hold and
 * gives none. Each subgraph is read in turn: its tensors with their constant data, then its input
 * and output lists, then its operators, whose kernels come from the resolver. The calls operators
 * make to other subgraphs are only collected on the way, because a call may name a subgraph
 * further on in the file; once all are built, both ends of each call are compared and the call
 * graph is checked for cycles and depth. Signature outputs are recorded last. The interpreter
 * stays in a local until everything has passed, so a refused model leaves the caller's pointer
 * null.
 */
#include "platform/kits/tflite_min/Subgraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace tflite {
using namespace schema;

namespace {
// Returns false for a type without a case and leaves out untouched; the builder then refuses the
// model, so adding a type here is what lets tensors of that type in.
bool fileTypeToTfLite(TensorType type, TfLiteType& out)
{
    switch (type) {
    case TensorType_FLOAT32:
        out = kTfLiteFloat32;
        return true;
    case TensorType_FLOAT16:
        out = kTfLiteFloat16;
        return true;
    case TensorType_INT32:
        out = kTfLiteInt32;
        return true;
    case TensorType_INT64:
        out = kTfLiteInt64;
        return true;
    case TensorType_UINT64:
        out = kTfLiteUInt64;
        return true;
    case TensorType_UINT32:
        out = kTfLiteUInt32;
        return true;
    case TensorType_INT8:
        out = kTfLiteInt8;
        return true;
    case TensorType_UINT8:
        out = kTfLiteUInt8;
        return true;
    case TensorType_INT16:
        out = kTfLiteInt16;
        return true;
    case TensorType_COMPLEX64:
        out = kTfLiteComplex64;
        return true;
    case TensorType_BOOL:
        out = kTfLiteBool;
        return true;
    case TensorType_RESOURCE:
        out = kTfLiteResource;
        return true;
    default:
        return false;
    }
}

// The zero points a quantised tensor of this type can hold.
void zeroPointRange(TfLiteType type, int64_t& lowest, int64_t& highest)
{
    switch (type) {
    case kTfLiteInt8:
        lowest = std::numeric_limits<int8_t>::min(), highest = std::numeric_limits<int8_t>::max();
        break;
    case kTfLiteUInt8:
        lowest = 0, highest = std::numeric_limits<uint8_t>::max();
        break;
    case kTfLiteInt16:
        lowest = std::numeric_limits<int16_t>::min(), highest = std::numeric_limits<int16_t>::max();
        break;
    // Types without a range of their own, float ones included, are held to the int32 range; the
    // file's zero points are compared as 64-bit values.
    default:
        lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
        break;
    }
}

// A quantised tensor has as many zero points as scales: one for the tensor or one per index of its quantized
// dimension; every scale positive and finite, every zero point one its type holds. Null when they are valid.
const char* quantisationFault(const QuantizationParameters* q, TfLiteType type, std::span<const int> dims)
{
    if (q == nullptr)
        return nullptr;
    if (q->details_type() != QuantizationDetails_NONE)
        return "a tensor has a custom quantisation";
    const size_t scales = q->scale() != nullptr ? q->scale()->size() : 0;
    const size_t zeroPoints = q->zero_point() != nullptr ? q->zero_point()->size() : 0;
    // Both lists empty or missing means the tensor is not quantised. Past this return and the
    // equal-count check, both counts are at least 1, which is what allows q->scale() to be
    // dereferenced below.
    if (scales == 0 && zeroPoints == 0)
        return nullptr;
    if (scales != zeroPoints)
        return "a tensor's quantisation has unequal counts of scales and zero points";
    // A single scale covers the whole tensor, so its dimension is not looked at. With more, the
    // dimension is tested for sign and rank before it indexes dims: for dims {8, 3, 3, 16} and
    // dimension 3, 16 scales pass and 8 fail, and dimension 4 is refused before any access.
    if (scales > 1 && (q->quantized_dimension() < 0 || static_cast<size_t>(q->quantized_dimension()) >= dims.size() ||
                       static_cast<size_t>(dims[static_cast<size_t>(q->quantized_dimension())]) != scales))
        return "a tensor's quantisation scales do not match its channels";
    // The comparison is written negated so that a NaN scale, for which scale > 0 is false, is
    // refused along with zero and negative ones; infinity falls to isfinite.
    for (const float scale : *q->scale())
        if (!(scale > 0.0f) || !std::isfinite(scale))
            return "a tensor's quantisation scale is not positive and finite";
    int64_t lowest = 0, highest = 0;
    zeroPointRange(type, lowest, highest);
    // For an int8 tensor a zero point of -128 passes and 128 is refused, so later narrowing to the
    // tensor's type loses nothing.
    for (const int64_t zeroPoint : zeroPointsOf(q))
        if (zeroPoint < lowest || zeroPoint > highest)
            return "a tensor's zero point is outside its type's range";
    return nullptr;
}

// Checks a list of tensor indices; -1 passes only where an optional input may be left out.
bool indicesInRange(const flatbuffers::Vector<int32_t>* list, size_t tensorCount, bool allowAbsent,
                    std::vector<int>& out)
{
    // A missing list counts as an empty one. When an index is refused, out keeps the entries read
    // so far, so it is only meaningful after a true result.
    out.clear();
    if (list == nullptr)
        return true;
    for (const int32_t index : *list) {
        // The -1 stays in the list instead of being dropped, so later operands keep their
        // positions: {4, -1, 6} still has its third operand at index 2. Whoever follows the list
        // must test for a negative entry first.
        if (index == -1 && allowAbsent) {
            out.push_back(-1);
            continue;
        }
        // The sign is tested before the cast, which would turn a negative index into a huge
        // unsigned one.
        if (index < 0 || static_cast<size_t>(index) >= tensorCount)
            return false;
        out.push_back(index);
    }
    return true;
}
} // namespace

// Only the address is kept, so the model has to outlive the builder, as the resolver does.
InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver)
    : InterpreterBuilder(&model, op_resolver)
{}

// The reporter passed here is used only when there is no model; with one, faults go to the model's
// own reporter. A null reporter is replaced, so the missing-model path can report unconditionally.
InterpreterBuilder::InterpreterBuilder(const FlatBufferModel* model, const OpResolver& op_resolver,
                                       ErrorReporter* error_reporter)
    : fModel(model), fResolver(op_resolver),
      fMissingModelReporter(error_reporter != nullptr ? error_reporter : DefaultErrorReporter())
{}

namespace {
// The subgraphs an operator calls, by its options; false when the options are missing.
bool calledSubgraphs(int builtin, const Operator* op, std::vector<int64_t>& called)
{
    // Starting from an empty list lets operators that call nothing succeed with no entries. The
    // indices are handed back as the file has them; operator() checks their range before anything
    // follows them.
    called.clear();
    switch (builtin) {
    case BuiltinOperator_WHILE:
        if (const auto* o = op->builtin_options_as_WhileOptions()) {
            // The order is relied on: callFault reads entry 0 as the condition and entry 1 as the
            // body.
            called = {o->cond_subgraph_index(), o->body_subgraph_index()};
            return true;
        }
        return false;
    case BuiltinOperator_IF:
        if (const auto* o = op->builtin_options_as_IfOptions()) {
            called = {o->then_subgraph_index(), o->else_subgraph_index()};
            return true;
        }
        return false;
    case BuiltinOperator_CALL_ONCE:
        if (const auto* o = op->builtin_options_as_CallOnceOptions()) {
            called = {o->init_subgraph_index()};
            return true;
        }
        return false;
    case BuiltinOperator_STABLEHLO_CASE:
        if (const auto* o = op->builtin_options_2_as_StablehloCaseOptions()) {
            if (o->branch_subgraph_indices() != nullptr)
                called.assign(o->branch_subgraph_indices()->begin(), o->branch_subgraph_indices()->end());
            return true;
        }
        return false;
    case BuiltinOperator_STABLEHLO_SCATTER:
        // Its update computation (and a reduce window's body) is read, not run, but its index is checked as a call's.
        if (const auto* o = op->builtin_options_2_as_StablehloScatterOptions()) {
            called = {o->update_computation_subgraph_index()};
            return true;
        }
        return false;
    case BuiltinOperator_STABLEHLO_REDUCE_WINDOW:
        if (const auto* o = op->builtin_options_2_as_StablehloReduceWindowOptions()) {
            called = {o->body_subgraph_index()};
            return true;
        }
        return false;
    case BuiltinOperator_STABLEHLO_COMPOSITE:
        if (const auto* o = op->builtin_options_2_as_StableHLOCompositeOptions()) {
            called = {o->decomposition_subgraph_index()};
            return true;
        }
        return false;
    default:
        return true;
    }
}

// A tensor's shape is fixed when the file marks no dimension as resizable (a -1 in its shape signature).
bool staticShape(const Tensor* t)
{
    // A signature of {-1, 224, 224, 3} makes the tensor resizable even when its shape reads {1,
    // 224, 224, 3}; without a signature the shape counts as fixed.
    const auto* signature = t->shape_signature();
    return signature == nullptr || std::find(signature->begin(), signature->end(), -1) == signature->end();
}

std::span<const int32_t> declaredShape(const Tensor* t)
{
    // A missing shape gives an empty span, which compares equal to that of a scalar. The span
    // points into the file's bytes and copies nothing.
    return t->shape() != nullptr ? std::span<const int32_t>(t->shape()->data(), t->shape()->size())
                                 : std::span<const int32_t>();
}

// What the call checks see of a built subgraph.
struct cGraphView
{
    // These spans look into the subgraph's own vectors, so views are taken only after every
    // subgraph is built, and those vectors must not be resized while a view is in use.
    std::span<const TfLiteTensor> fTensors;
    std::span<const int> fInputs;
    std::span<const int> fOutputs;
};

// One side of a call: a list of tensor indices of one subgraph, with the file's tensors for their declared shapes.
struct cCallSide
{
    const cGraphView& graph;
    const SubGraph* file;
    std::span<const int> list;

    // Requires a non-negative list entry; pairingFault rules out -1 at a position before it asks
    // for the tensor there.
    const TfLiteTensor& tensor(size_t i) const { return graph.fTensors[static_cast<size_t>(list[i])]; }
    const Tensor* fileTensor(size_t i) const
    {
        return file->tensors()->Get(static_cast<flatbuffers::uoffset_t>(list[i]));
    }
};

// The values a call hands over and takes back pair up one to one: equal counts, no value left out, one element
// type, and one shape wherever two of them have shapes the file fixes. Null when they do, else what differs.
const char* pairingFault(std::initializer_list<cCallSide> sides)
{
    // Needs at least one side; the first serves as the reference for counts and types.
    const cCallSide& first = *sides.begin();
    // Counts come first because the loops below index every side's list by the length of the
    // first.
    for (const cCallSide& side : sides)
        if (side.list.size() != first.list.size())
            return "the counts of its values and of the subgraphs' inputs and outputs differ";
    for (size_t i = 0; i < first.list.size(); ++i) {
        // Only an operator's input list can hold -1, as the other lists are read without allowing
        // it. This has to run before tensor(i), where -1 would become a huge index.
        for (const cCallSide& side : sides)
            if (side.list[i] < 0)
                return "a value it hands over is left out";
        for (const cCallSide& side : sides)
            if (side.tensor(i).type != first.tensor(i).type)
                return "a value changes its element type between the operator and the subgraphs";
        // Remembers the first fixed shape among the sides; comparing the rest with that one is
        // enough, as equality carries over. With {1, 8} fixed, {-1, 8} resizable and {1, 16}
        // fixed, the second is skipped and the third is refused.
        const Tensor* fixed = nullptr;
        for (const cCallSide& side : sides) {
            const Tensor* t = side.fileTensor(i);
            if (!staticShape(t))
                continue;
            if (fixed != nullptr && !std::ranges::equal(declaredShape(t), declaredShape(fixed)))
                return "a value changes its fixed shape between the operator and the subgraphs";
            fixed = fixed != nullptr ? fixed : t;
        }
    }
    return nullptr;
}

// Null when a WHILE, IF, CALL_ONCE, STABLEHLO_CASE or STABLEHLO_COMPOSITE agrees with the subgraphs it calls, else what
// differs.
const char* callFault(const Model* model, const std::vector<cGraphView>& graphs, size_t caller, int builtin,
                      const cNode& node, const std::vector<int64_t>& called)
{
    const auto fileGraph = [model](size_t g) {
        return model->subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(g));
    };
    const auto side = [&](size_t g, std::span<const int> list) { return cCallSide{graphs[g], fileGraph(g), list}; };
    const std::span<const int> inputs = node.inputs;
    const std::span<const int> outputs = node.outputs;
    if (builtin == BuiltinOperator_WHILE) {
        // The called indices may be used directly here because operator() has already refused any
        // outside the model's subgraphs.
        const auto cond = static_cast<size_t>(called[0]);
        const auto body = static_cast<size_t>(called[1]);
        const auto& c = graphs[cond];
        // The count is tested first, so the output list is indexed only when it has its one entry.
        if (c.fOutputs.size() != 1 || c.fTensors[static_cast<size_t>(c.fOutputs[0])].type != kTfLiteBool)
            return "its condition has not exactly one bool output";
        // The loop's values pass from the operator's inputs to the condition and the body, from
        // the body's outputs into the next round, and at the end to the operator's outputs, so all
        // five lists must agree.
        return pairingFault({side(caller, inputs), side(caller, outputs), side(cond, c.fInputs),
                             side(body, graphs[body].fInputs), side(body, graphs[body].fOutputs)});
    }
    if (builtin == BuiltinOperator_IF || builtin == BuiltinOperator_STABLEHLO_CASE ||
        builtin == BuiltinOperator_STABLEHLO_COMPOSITE) {
        // A branch takes the inputs behind the condition or index; a decomposition takes them all.
        const size_t skipped = builtin == BuiltinOperator_STABLEHLO_COMPOSITE ? 0 : 1;
        // An IF with inputs {5, 7, 8} hands {7, 8} to its branches. The minimum keeps subspan
        // within bounds when the operator has no inputs at all.
        const std::span<const int> arguments = inputs.subspan(std::min<size_t>(skipped, inputs.size()));
        for (const int64_t branch : called) {
            const auto b = static_cast<size_t>(branch);
            if (const char* fault = pairingFault({side(caller, arguments), side(b, graphs[b].fInputs)}))
                return fault;
            if (const char* fault = pairingFault({side(caller, outputs), side(b, graphs[b].fOutputs)}))
                return fault;
        }
        return nullptr;
    }
    if (builtin == BuiltinOperator_CALL_ONCE) {
        const auto& init = graphs[static_cast<size_t>(called[0])];
        if (!inputs.empty() || !outputs.empty() || !init.fInputs.empty() || !init.fOutputs.empty())
            return "it or its initialisation subgraph has tensors";
    }
    // Scatter and reduce window also end here: the tensors of the subgraph they name are not
    // compared, while its index still counts in the range check and in the call graph.
    return nullptr;
}

// Per subgraph, per operator: the builtin code and the subgraphs it calls.
using tCalls = std::vector<std::vector<std::pair<int, std::vector<int64_t>>>>;

// Null when no subgraph reaches itself through calls and no chain of calls from the model's interface nests deeper
// than kMaxSubgraphDepth; else what is wrong. Depth-first without recursion: a chain may be as long as the file.
const char* callGraphFault(const tCalls& calls)
{
    const size_t graphCount = calls.size();
    // Flattens each subgraph's calls into one list of targets. A subgraph called twice appears
    // twice, which costs a second look but changes neither the cycle test nor the depth.
    std::vector<std::vector<size_t>> targets(graphCount);
    for (size_t gi = 0; gi < graphCount; ++gi)
        for (const auto& call : calls[gi])
            for (const int64_t c : call.second)
                targets[gi].push_back(static_cast<size_t>(c));
    std::vector<char> state(graphCount, 0);       // 0 unseen, 1 open, 2 done
    std::vector<size_t> depth(graphCount, 0);     // of the deepest chain of calls below, once done
    std::vector<std::pair<size_t, size_t>> stack; // subgraph, next call to follow
    // Every subgraph is tried as a root, so a cycle is found even among subgraphs the interface
    // never reaches.
    for (size_t root = 0; root < graphCount; ++root) {
        if (state[root] != 0)
            continue;
        state[root] = 1;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            // Both names refer into the top stack entry. The pop and the emplace_back below
            // invalidate them, so neither may be used after those calls in the same round.
            auto& [gi, next] = stack.back();
            // With every target followed, their depths are final and this one can be computed. If
            // 0 calls 1 and 1 calls 2, the depths settle as 0 for subgraph 2, 1 for subgraph 1 and
            // 2 for subgraph 0.
            if (next == targets[gi].size()) {
                for (const size_t t : targets[gi])
                    depth[gi] = std::max(depth[gi], depth[t] + 1);
                state[gi] = 2;
                stack.pop_back();
                continue;
            }
            const size_t target = targets[gi][next++];
            // An open subgraph is still on the stack, so reaching it again closes a cycle, be it 0
            // to 1 to 0 or a subgraph naming itself. A done one is merely shared by several
            // callers and is not walked again.
            if (state[target] == 1)
                return "a subgraph calls itself";
            if (state[target] == 0) {
                state[target] = 1;
                stack.emplace_back(target, 0);
            }
        }
    }
    static_assert(kMaxSubgraphDepth == 64, "the message names the depth");
    // Only chains starting at the interface are limited: a depth of 64 passes and 65 is refused.
    // Indexing entry 0 relies on the builder having refused a model without subgraphs.
    return depth[0] > kMaxSubgraphDepth ? "subgraph calls nest more than 64 deep" : nullptr;
}
} // namespace

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter)
{
    if (interpreter == nullptr)
        return kTfLiteError;
    // Cleared before any check, so each later error return leaves the caller with null instead of
    // an earlier interpreter.
    interpreter->reset();
    if (fModel == nullptr) {
        fMissingModelReporter->Report("InterpreterBuilder: no model");
        return kTfLiteError;
    }
    ErrorReporter* reporter = fModel->error_reporter();
    const auto refuse = [reporter](const char* why) {
        reporter->Report("InterpreterBuilder: %s", why);
        return kTfLiteError;
    };

    const Model* model = fModel->GetModel();
    if (model->subgraphs() == nullptr || model->subgraphs()->size() == 0)
        return refuse("the model has no subgraph");
    const size_t graphCount = model->subgraphs()->size();
    // A missing table counts as empty, so the range checks below refuse every index into it and it
    // is never dereferenced.
    const size_t bufferCount = model->buffers() != nullptr ? model->buffers()->size() : 0;
    const size_t codeCount = model->operator_codes() != nullptr ? model->operator_codes()->size() : 0;

    // The constructor is private and open to the builder only as a friend, which std::make_unique
    // is not.
    std::unique_ptr<Interpreter> built(new Interpreter());
    built->fReporter = reporter;
    built->fNative = fResolver.UseNativeEngines();
    tCalls calls(graphCount);
    for (size_t gi = 0; gi < graphCount; ++gi) {
        const SubGraph* graph = model->subgraphs()->Get(static_cast<flatbuffers::uoffset_t>(gi));
        built->fGraphs.push_back(std::make_unique<Interpreter::cSubgraph>(*built));
        Interpreter::cSubgraph& g = *built->fGraphs.back();
        const size_t tensorCount = graph->tensors() != nullptr ? graph->tensors()->size() : 0;
        // Tensor indices are held as int in the node and graph lists, so the count has to fit one.
        if (tensorCount > static_cast<size_t>(std::numeric_limits<int>::max()))
            return refuse("too many tensors");
        // The per-tensor vectors get their final size here, before pointers into them are handed
        // out: each tensor's dims points at its element of fDimArrays, and a later reallocation
        // would leave it dangling.
        g.fTensors.assign(tensorCount, TfLiteTensor{});
        g.fDims.resize(tensorCount);
        g.fDimArrays.resize(tensorCount);
        g.fConstantCopies.resize(tensorCount);
        g.fQuantisation.resize(tensorCount);
        g.fComputed.assign(tensorCount, 0);
        g.fDynamic.assign(tensorCount, 0);
        g.fDynamicStorage.resize(tensorCount);
        g.fSparsity.resize(tensorCount);

        for (size_t i = 0; i < tensorCount; ++i) {
            const Tensor* fileTensor = graph->tensors()->Get(static_cast<flatbuffers::uoffset_t>(i));
            TfLiteTensor& t = g.fTensors[i];
            t.dims = &g.fDimArrays[i];
            t.name = fileTensor->name() != nullptr ? fileTensor->name()->c_str() : "";
            if (!fileTypeToTfLite(fileTensor->type(), t.type))
                return refuse("a tensor has an element type this interpreter does not run");
            std::vector<int> dims;
            if (fileTensor->shape() != nullptr)
                dims.assign(fileTensor->shape()->begin(), fileTensor->shape()->end());
            const int64_t count = elementCount(dims);
            if (count < 0)
                return refuse("a tensor's shape is invalid or too large");
            if (const char* fault = quantisationFault(fileTensor->quantization(), t.type, dims))
                return refuse(fault);
            // Moves dims away, so it has to follow the quantisation check, which reads them.
            g.setDims(static_cast<int>(i), std::move(dims));
            g.setQuantisation(i, fileTensor->quantization());
            t.is_variable = fileTensor->is_variable();
            // Variable tensors count as computed from the start; the operators' outputs join them
            // once the operator pass is over.
            g.fComputed[i] = t.is_variable;

            if (fileTensor->buffer() >= bufferCount)
                return refuse("a tensor's buffer index is out of range");
            const Buffer* buffer = model->buffers()->Get(fileTensor->buffer());
            if (buffer->offset() > 1)
                return refuse("a buffer's data lies outside the flat buffer");
            const size_t held = buffer->data() != nullptr ? buffer->data()->size() : 0;
            const SparsityParameters* sparse = fileTensor->sparsity();
            // No stored bytes and no sparsity means the tensor is not a constant, so it is left
            // without data here. A sparse tensor goes on even with an empty buffer, since it may
            // have no stored values.
            if (held == 0 && sparse == nullptr)
                continue;
            if (t.is_variable || t.type == kTfLiteResource)
                return refuse("a variable tensor has constant data");
            size_t bytes = static_cast<size_t>(count) * elementSize(t.type);
            if (sparse != nullptr) {
                // Its buffer holds the stored values alone; the dense tensor its readers expand must fit the cap.
                auto record = std::make_unique<TfLiteSparsity>();
                if (const char* fault = readSparsity(*sparse, g.fDims[i], *record))
                    return refuse(fault);
                // The cap is tested on the dense size before bytes is narrowed to the stored
                // values. A float32 tensor of 100 elements with 10 stored is measured as 400 bytes
                // against the cap, and its buffer must then hold exactly 40.
                if (bytes > kArenaCap)
                    return refuse("a sparse tensor's dense size passes the memory cap");
                bytes = record->storedCount * elementSize(t.type);
                if (held != bytes)
                    return refuse("a sparse tensor's buffer does not hold its stored values");
                // The raw pointer stays valid after the move, as fSparsity takes over the same
                // record; it owns it for as long as the tensor refers to it.
                t.sparsity = record.get();
                g.fSparsity[i] = std::move(record);
            }
            // A float32 tensor of shape {2, 3} needs exactly 24 bytes; a longer buffer is refused
            // just like a shorter one.
            if (held != bytes)
                return refuse("a constant buffer's size does not match its tensor");
            t.is_constant = true;
            t.bytes = bytes;
            // A sparse tensor with nothing stored stops here as a constant without data. Its
            // buffer may have no data vector at all, so the dereference below must not be reached.
            if (bytes == 0)
                continue;
            const uint8_t* data = buffer->data()->data();
            // In place only when aligned and the engines' vector loads past its end stay within the model's bytes;
            // bool constants are copied as 0 and 1, the only bytes kernels may read as bool.
            if (t.type != kTfLiteBool && reinterpret_cast<uintptr_t>(data) % sizeof(cAlignedBlock) == 0 &&
                !fModel->nearEnd(data + bytes)) {
                // The tensor points straight into the model's bytes, which therefore have to
                // outlive the interpreter. The const_cast only satisfies the field's type:
                // constants are refused below as graph inputs and as operator outputs.
                t.data.raw = const_cast<uint8_t*>(data);
            } else {
                auto& copy = g.fConstantCopies[i];
                // The spare blocks give the copy the room past its end that the in-place case
                // demands of the model's bytes.
                copy.resize(blocksFor(bytes) + kSpareBlocks);
                std::memcpy(copy.data(), data, bytes);
                t.data.raw = copy.data();
                if (t.type == kTfLiteBool)
                    for (size_t b = 0; b < bytes; ++b)
                        t.data.uint8[b] = t.data.uint8[b] != 0;
            }
        }

        if (!indicesInRange(graph->inputs(), tensorCount, false, g.fInputs) ||
            !indicesInRange(graph->outputs(), tensorCount, false, g.fOutputs))
            return refuse("a graph input or output index is out of range");
        // The caller fills graph inputs, and a constant's data may lie in the model itself.
        for (const int input : g.fInputs)
            if (g.fTensors[static_cast<size_t>(input)].is_constant)
                return refuse("a graph input is a constant");
        // Its data holds the stored values alone, fewer than its dense shape may announce to
        // whoever reads the output.
        for (const int output : g.fOutputs)
            if (g.fTensors[static_cast<size_t>(output)].sparsity != nullptr)
                return refuse("a sparse tensor is a graph output");

        // A working tensor is written by at most one operator, before any operator reads it, and never is a graph
        // input: shapes then settle in one pass and no operator reads a shape that a later one changes.
        std::vector<char> written(tensorCount, 0);
        std::vector<char> read(tensorCount, 0);
        // Marking the inputs as written makes the output check below refuse an operator that would
        // overwrite one.
        for (const int input : g.fInputs)
            written[static_cast<size_t>(input)] = 1;
        const size_t operatorCount = graph->operators() != nullptr ? graph->operators()->size() : 0;
        g.fNodes.resize(operatorCount);
        for (size_t n = 0; n < operatorCount; ++n) {
            const Operator* op = graph->operators()->Get(static_cast<flatbuffers::uoffset_t>(n));
            cNode& node = g.fNodes[n];
            node.op = op;
            if (op->opcode_index() >= codeCount)
                return refuse("an operator code index is out of range");
            const OperatorCode* code = model->operator_codes()->Get(op->opcode_index());
            // The code has two fields, and the larger is the one in force: older files fill only
            // the deprecated field, while codes above 127 leave a placeholder of 127 there. Fields
            // of 0 and 9 give 9, and 150 and 127 give 150.
            const int builtin =
                std::max(static_cast<int>(code->builtin_code()), static_cast<int>(code->deprecated_builtin_code()));
            if (builtin == BuiltinOperator_CUSTOM) {
                reporter->Report("no kernel for custom operator %s",
                                 code->custom_code() != nullptr ? code->custom_code()->c_str() : "");
                return kTfLiteError;
            }
            node.kernel = fResolver.FindOp(builtin, code->version());
            if (node.kernel == nullptr) {
                const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(builtin));
                // The name is empty for a code the schema's table does not know, and the number is
                // reported in its place.
                if (*name != '\0')
                    reporter->Report("no kernel for operator %s version %d", name, code->version());
                else
                    reporter->Report("no kernel for operator %d version %d", builtin, code->version());
                return kTfLiteError;
            }
            if (!indicesInRange(op->inputs(), tensorCount, true, node.inputs) ||
                !indicesInRange(op->outputs(), tensorCount, false, node.outputs))
                return refuse("an operator's tensor index is out of range");
            // Inputs are marked as read before the outputs are looked at, so an operator that
            // lists the same tensor on both sides is refused too.
            for (size_t k = 0; k < node.inputs.size(); ++k) {
                if (node.inputs[k] < 0)
                    continue;
                read[static_cast<size_t>(node.inputs[k])] = 1;
                if (g.fTensors[static_cast<size_t>(node.inputs[k])].sparsity != nullptr &&
                    !((builtin == BuiltinOperator_DENSIFY && k == 0) ||
                      (builtin == BuiltinOperator_FULLY_CONNECTED && k == 1)))
                    return refuse("a sparse tensor is read by an operator that takes no sparse input");
            }
            // Each output is marked within the loop, so a list such as {4, 4} is refused at its
            // second entry.
            for (const int output : node.outputs) {
                const auto o = static_cast<size_t>(output);
                if (g.fTensors[o].is_constant || written[o] || read[o])
                    return refuse("an operator writes a constant, an input or a tensor already used");
                written[o] = 1;
            }
            std::vector<int64_t> called;
            if (!calledSubgraphs(builtin, op, called))
                return refuse("a control-flow operator has no options");
            // Checked here, while the indices are still 64-bit and signed, because callFault and
            // callGraphFault index by them without a test of their own.
            for (const int64_t c : called)
                if (c < 0 || static_cast<size_t>(c) >= graphCount)
                    return refuse("a subgraph index is out of range");
            // An entry is added for every operator, even one that calls nothing, so that
            // calls[gi][n] belongs to fNodes[n] when the two are paired below.
            calls[gi].emplace_back(builtin, std::move(called));
        }
        for (size_t i = 0; i < tensorCount; ++i)
            g.fComputed[i] |= written[i];
    }

    // Calls agree with the subgraphs they call, no subgraph reaches itself (a run then ends) and calls nest no
    // deeper than the stack allows.
    std::vector<cGraphView> views;
    for (const auto& g : built->fGraphs)
        views.push_back({g->fTensors, g->fInputs, g->fOutputs});
    for (size_t gi = 0; gi < graphCount; ++gi)
        for (size_t n = 0; n < calls[gi].size(); ++n) {
            const auto& [builtin, called] = calls[gi][n];
            // Agreement is checked before the call graph, which is independent of it; a fault here
            // names the operator and its subgraph, as the caller's position in the file is known.
            if (const char* fault = callFault(model, views, gi, builtin, built->fGraphs[gi]->fNodes[n], called)) {
                reporter->Report("InterpreterBuilder: %s (operator %zu of subgraph %zu): %s",
                                 EnumNameBuiltinOperator(static_cast<BuiltinOperator>(builtin)), n, gi, fault);
                return kTfLiteError;
            }
        }
    if (const char* fault = callGraphFault(calls))
        return refuse(fault);

    const size_t tensorCount = built->fGraphs[0]->fTensors.size();
    if (model->signature_defs() != nullptr)
        for (const SignatureDef* signature : *model->signature_defs()) {
            // Only signatures of the interface subgraph that have a key are kept; the others are
            // passed over without an error, and their tensor indices are not checked.
            if (signature->subgraph_index() != 0 || signature->signature_key() == nullptr)
                continue;
            std::map<std::string, uint32_t> outputs;
            if (signature->outputs() != nullptr)
                for (const TensorMap* entry : *signature->outputs()) {
                    if (entry->tensor_index() >= tensorCount)
                        return refuse("a signature's tensor index is out of range");
                    // With emplace the first entry of a name wins and later duplicates are
                    // ignored, and the same goes for signatures that share a key.
                    outputs.emplace(entry->name() != nullptr ? entry->name()->str() : std::string(),
                                    entry->tensor_index());
                }
            built->fSignatureOutputs.emplace(signature->signature_key()->str(), std::move(outputs));
        }

    *interpreter = std::move(built);
    return kTfLiteOk;
}
} // namespace tflite
