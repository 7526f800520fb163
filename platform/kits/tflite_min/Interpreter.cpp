#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/RunFailures.h"
#include "platform/kits/tflite_min/Subgraph.h"
#include "platform/kits/tflite_min/TypeRules.h"
#include "platform/kits/tflite_min/WorkWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <utility>

namespace tflite {
using namespace schema;

namespace ops::builtin {
const cKernel* BuiltinOpResolver::FindOp(int builtin_code, int version) const
{
    return findBuiltinKernel(builtin_code, version);
}
} // namespace ops::builtin

Interpreter::Interpreter() : fVariables(std::make_unique<cVariables>()), fCapBlocks(kArenaCap / sizeof(cAlignedBlock))
{}
Interpreter::~Interpreter() = default;

TfLiteStatus Interpreter::fail(const char* message)
{
    fReporter->Report("%s", message);
    return kTfLiteError;
}

size_t Interpreter::blocksHeld() const
{
    size_t blocks = fVariables->blocks();
    for (const auto& g : fGraphs)
        blocks += g->fArena.size() + g->fDynamicBlocks + g->fReservedBlocks;
    return blocks;
}

bool Interpreter::fitsCap(size_t more, size_t released) const
{
    const size_t held = blocksHeld() - released;
    return held <= fCapBlocks && more <= fCapBlocks - held;
}

void Interpreter::cSubgraph::setQuantisation(size_t tensor_index, const QuantizationParameters* q)
{
    cQuantisation& own = fQuantisation[tensor_index];
    TfLiteTensor& t = fTensors[tensor_index];
    t.params = {};
    t.quantization = {kTfLiteNoQuantization, nullptr};
    if (q == nullptr || q->scale() == nullptr || q->scale()->size() == 0)
        return;
    own.scales.assign(q->scale()->begin(), q->scale()->end());
    const std::vector<int64_t> zeroPoints = zeroPointsOf(q);
    own.zeroPoints.assign(zeroPoints.begin(), zeroPoints.end());
    own.scaleArray = {static_cast<int>(own.scales.size()), own.scales.data()};
    own.zeroPointArray = {static_cast<int>(own.zeroPoints.size()), own.zeroPoints.data()};
    own.affine = {&own.scaleArray, &own.zeroPointArray, q->quantized_dimension()};
    t.params = {own.scales[0], own.zeroPoints[0]};
    t.quantization = {kTfLiteAffineQuantization, &own.affine};
}

TfLiteTensor* Interpreter::tensor(int tensor_index)
{
    auto& tensors = fGraphs[0]->fTensors;
    if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= tensors.size())
        return nullptr;
    return &tensors[static_cast<size_t>(tensor_index)];
}

const std::vector<int>& Interpreter::inputs() const
{
    return fGraphs[0]->fInputs;
}

const std::vector<int>& Interpreter::outputs() const
{
    return fGraphs[0]->fOutputs;
}

TfLiteTensor* Interpreter::input_tensor(size_t index)
{
    return index < inputs().size() ? tensor(inputs()[index]) : nullptr;
}

TfLiteTensor* Interpreter::output_tensor(size_t index)
{
    return index < outputs().size() ? tensor(outputs()[index]) : nullptr;
}

const std::map<std::string, uint32_t>& Interpreter::signature_outputs(const char* signature_key) const
{
    static const std::map<std::string, uint32_t> kNone;
    if (signature_key == nullptr)
        return kNone;
    const auto found = fSignatureOutputs.find(signature_key);
    return found == fSignatureOutputs.end() ? kNone : found->second;
}

TfLiteStatus Interpreter::ResizeInputTensor(int tensor_index, const std::vector<int>& dims)
{
    if (std::find(inputs().begin(), inputs().end(), tensor_index) == inputs().end())
        return fail("ResizeInputTensor: the tensor is not an input of the graph");
    if (elementCount(dims) < 0)
        return fail("ResizeInputTensor: invalid dimensions");
    fGraphs[0]->setDims(tensor_index, dims);
    fGraphs[0]->fAllocated = false;
    return kTfLiteOk;
}

cKernelContext Interpreter::cSubgraph::kernelContext()
{
    cKernelContext context{fTensors, fOwner.fReporter, [this](int index, std::vector<int> dims) {
                               if (dims.size() > kMaxRank)
                                   fRankExceeded = true;
                               else
                                   setDims(index, std::move(dims));
                           }};
    context.native = fOwner.fNative;
    context.computed = fComputed;
    context.graphs = this;
    return context;
}

bool Interpreter::cSubgraph::quantisationFitsShape(size_t tensor_index) const
{
    const auto& affine = fQuantisation[tensor_index].affine;
    const auto dims = dimsOf(fTensors[tensor_index]);
    return affine.scale == nullptr || affine.scale->size <= 1 ||
           (static_cast<size_t>(affine.quantized_dimension) < dims.size() &&
            dims[static_cast<size_t>(affine.quantized_dimension)] == affine.scale->size);
}

TfLiteStatus Interpreter::AllocateTensors()
{
    return fGraphs[0]->allocate() ? kTfLiteOk : kTfLiteError;
}

bool Interpreter::cSubgraph::allocate()
{
    fAllocated = false;
    fArena.clear();
    std::fill(fDynamic.begin(), fDynamic.end(), 0);
    // What the nodes kept from an earlier allocation goes before any prepare reserves anew.
    for (cNode& node : fNodes) {
        node.native.reset();
        node.state.clear();
        node.reservedBlocks = 0;
    }
    fReservedBlocks = 0;
    cKernelContext context = kernelContext();
    for (cNode& node : fNodes) {
        node.eval = node.kernel->eval;
        if (!typesAccepted(context, node))
            return report(cRunFailure("AllocateTensors: an operator refused its tensors").text());
        // A node reading a dynamic tensor learns its input shapes only during Invoke.
        node.dynamic = std::any_of(node.inputs.begin(), node.inputs.end(),
                                   [this](int i) { return i >= 0 && fDynamic[static_cast<size_t>(i)]; });
        if (!node.dynamic && !prepareNode(context, node, "AllocateTensors"))
            return report(cRunFailure("AllocateTensors: an operator refused its tensors").text());
        if (node.dynamic)
            for (const int o : node.outputs) {
                fDynamic[static_cast<size_t>(o)] = 1;
                fTensors[static_cast<size_t>(o)].data.raw = nullptr;
                fTensors[static_cast<size_t>(o)].bytes = 0;
            }
    }

    // A kernel may have changed a shape since the builder checked the quantisation against it.
    for (size_t i = 0; i < fTensors.size(); ++i)
        if (!fDynamic[i] && !quantisationFitsShape(i))
            return report(cRunFailure("AllocateTensors: a tensor's quantisation does not match its shape").text());

    // Every working tensor gets its own place: the graphs are small, and nothing is overwritten behind a reader.
    size_t blocks = 0;
    std::vector<size_t> offsets(fTensors.size(), 0);
    for (size_t i = 0; i < fTensors.size(); ++i) {
        TfLiteTensor& t = fTensors[i];
        if (t.is_constant || fDynamic[i])
            continue;
        const int64_t count = elementCount(dimsOf(t));
        if (count < 0)
            return report(cRunFailure("AllocateTensors: a tensor has too many elements").text());
        t.bytes = static_cast<size_t>(count) * elementSize(t.type);
        offsets[i] = blocks;
        blocks += blocksFor(t.bytes);
        if (blocks > fOwner.fCapBlocks)
            return report(cRunFailure("AllocateTensors: the tensors need more memory than allowed").text());
    }
    // Storage of tensors that are no longer dynamic goes, so that the cap counts only what is held.
    for (size_t i = 0; i < fTensors.size(); ++i)
        if (!fDynamic[i] && !fDynamicStorage[i].empty())
            fDynamicBlocks -= std::exchange(fDynamicStorage[i], {}).capacity();
    // One block more: the engines' vector loads may read up to 16 bytes past the end of an input.
    if (!fOwner.fitsCap(blocks + kSpareBlocks, fReservedBlocks))
        return report(cRunFailure("AllocateTensors: the tensors need more memory than allowed").text());
    if (!fOwner.fitsCap(blocks + kSpareBlocks))
        return report(
            cRunFailure("AllocateTensors: the tensors and the operators' working buffers need more memory than allowed")
                .text());
    fArena.assign(blocks + kSpareBlocks, cAlignedBlock{});
    for (size_t i = 0; i < fTensors.size(); ++i) {
        TfLiteTensor& t = fTensors[i];
        if (!t.is_constant && !fDynamic[i])
            t.data.raw = t.bytes == 0 ? nullptr : fArena[offsets[i]].bytes;
    }
    for (cNode& node : fNodes) {
        if (!node.dynamic && !costWithinBudget(node, "AllocateTensors"))
            return false;
        node.idle = !node.dynamic && !writesAnything(node);
    }
    fAllocated = true;
    resetVariableTensors();
    return true;
}

bool Interpreter::cSubgraph::sizeDynamic(size_t i)
{
    TfLiteTensor& t = fTensors[i];
    const int64_t count = elementCount(dimsOf(t));
    if (count < 0)
        return report(cRunFailure("Invoke: a tensor has too many elements").text());
    t.bytes = static_cast<size_t>(count) * elementSize(t.type);
    std::vector<cAlignedBlock>& storage = fDynamicStorage[i];
    // With the engines' spare block, as in the arena.
    const size_t needed = t.bytes == 0 ? 0 : blocksFor(t.bytes) + kSpareBlocks;
    // Grown to the size asked, never beyond: the cap counts what is held.
    if (needed > storage.capacity()) {
        if (!fOwner.fitsCap(needed, storage.capacity())) {
            t.bytes = 0;
            t.data.raw = nullptr;
            return report(cRunFailure("Invoke: the tensors need more memory than allowed").text());
        }
        fDynamicBlocks -= std::exchange(storage, {}).capacity();
        storage.reserve(needed);
        fDynamicBlocks += storage.capacity();
    }
    storage.resize(needed);
    t.data.raw = t.bytes == 0 ? nullptr : storage.data()->bytes;
    return true;
}

namespace {
// Every run of an operator costs at least this much besides its elements, so that a loop over operators that hold
// nothing is counted too: about what calling one costs the interpreter.
constexpr uint64_t kOperatorRunCost = 64;
} // namespace

bool Interpreter::cSubgraph::prepareNode(cKernelContext& context, cNode& node, const char* when)
{
    const cWorkWeight weight = workWeight(node.kernel->code);
    context.work = 0;
    context.declaredWeight = weight.declared;
    fRankExceeded = false;
    // The node's earlier reservation is given back; it reserves again within what the cap leaves now.
    fReservedBlocks -= std::exchange(node.reservedBlocks, 0);
    const size_t held = fOwner.blocksHeld();
    context.memory = 0;
    context.memoryLeft = held < fOwner.fCapBlocks ? (fOwner.fCapBlocks - held) * sizeof(cAlignedBlock) : 0;
    bool prepared = node.kernel->prepare(context, node);
    if (prepared && node.native != nullptr) {
        const size_t engineHeld = node.native->bytesHeld();
        if (engineHeld > context.memoryLeft - context.memory) {
            fOwner.fReporter->Report("%s: %s", when,
                                     cRunFailure("an operator's working buffers need more memory than allowed").text());
            prepared = false;
        } else
            context.memory += engineHeld;
    }
    node.reservedBlocks = blocksFor(context.memory);
    fReservedBlocks += node.reservedBlocks;
    if (!prepared)
        return false;
    if (fRankExceeded) {
        fOwner.fReporter->Report("%s: an operator gave a tensor more than %zu dimensions", when, kMaxRank);
        return false;
    }
    // The work it declared, and at least one visit of every element it reads or writes.
    uint64_t visits = kOperatorRunCost;
    for (const int i : node.inputs)
        if (i >= 0)
            visits +=
                static_cast<uint64_t>(std::max<int64_t>(elementCount(dimsOf(fTensors[static_cast<size_t>(i)])), 0));
    for (const int o : node.outputs)
        visits += static_cast<uint64_t>(std::max<int64_t>(elementCount(dimsOf(fTensors[static_cast<size_t>(o)])), 0));
    // Held at the budget, as withinWorkBudget holds what was declared: only whether a run passes it matters.
    node.cost = std::max(context.work, std::min(visits, kWorkBudget + 1) * weight.visits);
    return true;
}

bool Interpreter::cSubgraph::costWithinBudget(const cNode& node, const char* when)
{
    // A declared cost past the budget was refused by the kernel's prepare; element visits are checked once the
    // tensors have storage, so that a tensor past the memory cap is reported as such.
    static_assert(kWorkBudget == uint64_t{1} << 30, "the messages name the budget");
    if (node.cost <= kWorkBudget)
        return true;
    fOwner.fReporter->Report("%s: an operator needs more than the work budget of 2^30 element visits", when);
    return false;
}

bool Interpreter::cSubgraph::prepareDuringInvoke(cKernelContext& context, cNode& node)
{
    node.eval = node.kernel->eval;
    node.native.reset();
    if (!prepareNode(context, node, "Invoke"))
        return false;
    for (const int o : node.outputs) {
        const auto i = static_cast<size_t>(o);
        if (!quantisationFitsShape(i))
            return report(cRunFailure("Invoke: a tensor's quantisation does not match its shape").text());
        if (!sizeDynamic(i))
            return false;
    }
    return costWithinBudget(node, "Invoke");
}

TfLiteStatus Interpreter::ResetVariableTensors()
{
    // A failed allocation leaves the tensors pointing into the arena it freed.
    if (!fGraphs[0]->fAllocated)
        return fail("ResetVariableTensors called on model that is not ready.");
    for (auto& g : fGraphs)
        if (g->fAllocated)
            g->resetVariableTensors();
    fVariables->values = fVariables->afterInit;
    return kTfLiteOk;
}

void Interpreter::cSubgraph::resetVariableTensors()
{
    for (TfLiteTensor& t : fTensors)
        if (t.is_variable && t.bytes > 0)
            std::memset(t.data.raw, t.type == kTfLiteInt8 ? static_cast<int8_t>(t.params.zero_point) : 0, t.bytes);
}

bool Interpreter::cSubgraph::writesAnything(const cNode& node) const
{
    if (node.outputs.empty())
        return true;
    // A variable input is state the operator carries on, even where its outputs hold nothing.
    for (const int i : node.inputs)
        if (i >= 0 && fTensors[static_cast<size_t>(i)].is_variable)
            return true;
    for (const int o : node.outputs)
        if (fTensors[static_cast<size_t>(o)].bytes > 0)
            return true;
    return false;
}

TfLiteStatus Interpreter::Invoke()
{
    if (!fGraphs[0]->fAllocated)
        return fail("Invoke called on model that is not ready.");
    fVariables->loopIterations = 0;
    fVariables->work = 0;
    fVariables->running = true;
    const bool ran = fGraphs[0]->invoke();
    fVariables->running = false;
    return ran ? kTfLiteOk : kTfLiteError;
}

uint64_t Interpreter::work_charged() const
{
    return fVariables->work;
}

bool Interpreter::cSubgraph::invoke()
{
    cKernelContext context = kernelContext();
    context.invoking = true;
    for (size_t n = 0; n < fNodes.size(); ++n) {
        cNode& node = fNodes[n];
        if (node.idle)
            continue;
        if (node.dynamic) {
            if (!prepareDuringInvoke(context, node)) {
                fOwner.fReporter->Report("Invoke: operator %zu %s", n, cRunFailure("refused its tensors").text());
                return false;
            }
            if (!writesAnything(node))
                continue;
        }
        if (!chargeWork(node.cost)) {
            fOwner.fReporter->Report("Invoke: operator %zu failed", n);
            return false;
        }
        node.eval(context, node);
        if (context.failed) {
            fOwner.fReporter->Report("Invoke: operator %zu %s", n, cRunFailure("failed").text());
            return false;
        }
    }
    return true;
}

bool Interpreter::cSubgraph::loopIteration()
{
    if (++fOwner.fVariables->loopIterations <= kMaxLoopIterations)
        return true;
    return report(cRunFailure("WHILE: more than 65536 iterations in one Invoke").text());
}

bool Interpreter::cSubgraph::chargeWork(uint64_t units)
{
    cVariables& run = *fOwner.fVariables;
    if (!run.running)
        return true;
    run.work += std::min(units, kWorkBudget + 1);
    if (run.work <= kWorkBudget)
        return true;
    return report(
        cRunFailure("Invoke: the run needs more than its work budget of 2^30 multiply-adds or element visits").text());
}

bool Interpreter::cSubgraph::runOnce(size_t graph)
{
    cVariables& variables = *fOwner.fVariables;
    if (variables.initialised.count(graph) > 0)
        return true;
    if (!invokeSubgraph(graph))
        return false;
    variables.initialised.insert(graph);
    variables.afterInit = variables.values;
    return true;
}

int32_t Interpreter::cSubgraph::variableId(const char* container, const char* name)
{
    cVariables& variables = *fOwner.fVariables;
    const auto [at, added] = variables.ids.emplace(std::pair<std::string, std::string>(container, name),
                                                   static_cast<int32_t>(variables.ids.size()));
    if (added) {
        variables.values.emplace_back();
        variables.afterInit.emplace_back();
    }
    return at->second;
}

TfLiteTensor* Interpreter::cSubgraph::variable(int32_t id)
{
    auto& values = fOwner.fVariables->values;
    return id >= 0 && static_cast<size_t>(id) < values.size() ? &values[static_cast<size_t>(id)].tensor : nullptr;
}

bool Interpreter::cSubgraph::assignVariable(int32_t id, const TfLiteTensor& value)
{
    auto& values = fOwner.fVariables->values;
    if (id < 0 || static_cast<size_t>(id) >= values.size())
        return false;
    cVariableValue& v = values[static_cast<size_t>(id)];
    // Storage the value holds alone is reused when its size fits; shared storage stays with the saved value.
    const size_t needed = blocksFor(value.bytes);
    const bool reuse = v.data != nullptr && v.data.use_count() == 1 && v.data->size() == needed;
    if (!reuse) {
        if (!fOwner.fitsCap(needed, v.data.use_count() == 1 ? v.blocks() : 0))
            return false;
        v.data.reset();
        v.data = std::make_shared<std::vector<cAlignedBlock>>(needed);
    }
    v.dims.assign(value.dims->data, value.dims->data + value.dims->size);
    v.tensor.type = value.type;
    v.tensor.bytes = value.bytes;
    v.tensor.params = value.params;
    v.refresh();
    if (value.bytes > 0)
        std::memcpy(v.tensor.data.raw, value.data.raw, value.bytes);
    return true;
}
} // namespace tflite
