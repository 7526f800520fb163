#pragma once
// The kernels behind the resolver and what they see of an interpreter: one operator's tensors, its options in the
// model and a place for shapes. Prepare checks types and shapes and sets the output shapes; eval relies on what
// prepare checked, so it runs only after every prepare of the graph succeeded.

#include "platform/kits/tflite_min/FlatBufferModel.h"
#include "platform/kits/tflite_min/TfLiteTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tflite {
namespace schema {
struct Operator;
}

struct cNode;

// What the control-flow and resource-variable kernels reach beyond their own subgraph. The builder has checked every
// subgraph index an operator's options name, that no subgraph reaches itself through calls, and that the counts and
// element types of a call's tensors agree with the subgraph it calls.
class cGraphAccess
{
public:
    virtual ~cGraphAccess() = default;
    virtual std::span<const int> subgraphInputs(size_t graph) = 0;
    virtual std::span<const int> subgraphOutputs(size_t graph) = 0;
    virtual TfLiteTensor& subgraphTensor(size_t graph, int tensor_index) = 0;
    // Whether a subgraph's tensor is sized only when the subgraph runs (as allocated last).
    virtual bool subgraphTensorDynamic(size_t graph, int tensor_index) = 0;
    // Gives a subgraph's input this shape; the subgraph allocates again (zeroed) when it next runs.
    virtual void resizeSubgraphInput(size_t graph, int tensor_index, std::span<const int> dims) = 0;
    // Allocates a subgraph whose inputs changed shape (or that never was); false, reported, when it cannot.
    virtual bool allocateSubgraph(size_t graph) = 0;
    // Runs a subgraph; false when it fails or the loop bound of the run is reached (reported).
    virtual bool invokeSubgraph(size_t graph) = 0;
    // Counts one loop iteration against the bound of the whole Invoke; false, reported, past it.
    virtual bool loopIteration() = 0;
    // The operator codes of a subgraph's nodes in order, for kernels that read a computation's kind from its
    // subgraph rather than running it.
    virtual std::vector<int> subgraphOperatorCodes(size_t graph) = 0;
    // Counts work (element visits) against the budget of the whole Invoke; false, reported, past it.
    virtual bool chargeWork(uint64_t units) = 0;
    // Runs an init subgraph unless it ran before in this interpreter's life; false when it fails.
    virtual bool runOnce(size_t graph) = 0;
    // A dynamic output of the running node takes another shape, with storage of its own within the memory cap;
    // false, reported, for a tensor that is not dynamic or a size beyond the cap.
    virtual bool resizeOutput(int tensor_index, std::span<const int> dims) = 0;
    // The resource variable of a container and name; ids start at 0.
    virtual int32_t variableId(const char* container, const char* name) = 0;
    // A variable's value: null when the id is unknown; type kTfLiteNoType before the first assignment.
    virtual TfLiteTensor* variable(int32_t id) = 0;
    // False when the id is unknown or the value's storage would pass the memory cap, which variables share with
    // the tensors.
    virtual bool assignVariable(int32_t id, const TfLiteTensor& value) = 0;
};

struct cKernelContext
{
    std::vector<TfLiteTensor>& tensors;
    ErrorReporter* reporter;
    std::function<void(int tensor_index, std::vector<int> dims)> setDims;
    // Set by an eval that met values it cannot compute on (failRun); Invoke then stops with an error.
    bool failed = false;
    // Whether a prepare may hand its node to a CPU engine (kernels/native/) rather than the reference kernel.
    bool native = true;
    // True while Invoke runs: every tensor an operator reads holds its values (see valuesForShapes).
    bool invoking = false;
    // Bytes of working storage the running prepare reserved (reserveMemory), and what the memory cap leaves it.
    uint64_t memory = 0;
    uint64_t memoryLeft = 0;
    // Per tensor: a graph input or an operator's output, so its values exist once the graph runs.
    std::span<const char> computed;
    cGraphAccess* graphs = nullptr;
    // What the running prepare declared through withinWorkBudget, times declaredWeight (the operator's, from
    // WorkWeights.h); the interpreter charges it to the run.
    uint64_t work = 0;
    uint32_t declaredWeight = 1;
};

using tPrepare = bool (*)(cKernelContext& context, cNode& node);
using tEval = void (*)(cKernelContext& context, const cNode& node);

// One operator: its code, the versions its kernel implements and its prepare and eval. Prepare may choose another
// eval for the node's element types (node.eval).
struct cKernel
{
    int code;
    int minVersion, maxVersion;
    tPrepare prepare;
    tEval eval;
};

// A node as a CPU engine prepared it (kernels/native/): made by the kernel's prepare, run by its eval.
struct cNativeOperation
{
    virtual ~cNativeOperation() = default;
    virtual void run(cKernelContext& context, const cNode& node) = 0;
    // Bytes it holds or allocates while running beyond the node's tensors (packed weights, scratch, copies): the
    // interpreter counts them against the memory cap with what the prepare reserved.
    virtual size_t bytesHeld() const = 0;
};

struct cNode
{
    const cKernel* kernel = nullptr;
    tEval eval = nullptr; // what Invoke runs: the kernel's eval unless its prepare chose another
    bool idle = false;    // set at allocation: nothing to write and no state to carry, so Invoke skips it
    // Its output shapes are known only during Invoke (valuesForShapes, or an input that is such an output):
    // Invoke runs its prepare again right before its eval and gives the outputs storage of the shapes it set.
    bool dynamic = false;
    // What one run of the node costs the Invoke's work budget, set after each prepare.
    uint64_t cost = 0;
    const schema::Operator* op = nullptr;
    std::vector<int> inputs; // -1: an optional input left out
    std::vector<int> outputs;
    std::unique_ptr<cNativeOperation> native; // set by a prepare that chose an engine, reset before each prepare
    // What a kernel carries from one Invoke to the next besides tensors (a random generator's position): emptied at
    // allocation, set by the first prepare after it (a deferred node's runs again during every Invoke).
    mutable std::vector<uint32_t> state;
    // Blocks of working storage its prepare reserved against the memory cap, counted beside the tensors.
    size_t reservedBlocks = 0;

    // Input i, or null when it is left out or the operator has fewer inputs.
    TfLiteTensor* input(cKernelContext& context, size_t i) const
    {
        return i < inputs.size() && inputs[i] >= 0 ? &context.tensors[static_cast<size_t>(inputs[i])] : nullptr;
    }
    TfLiteTensor* output(cKernelContext& context, size_t i) const
    {
        return i < outputs.size() ? &context.tensors[static_cast<size_t>(outputs[i])] : nullptr;
    }
};

// The kernel of a builtin operator code at a version; null when there is none or the version lies outside its rows.
const cKernel* findBuiltinKernel(int code, int version);

// Every operator's row, for the census and the tests.
std::span<const cKernel> builtinKernels();

inline std::span<const int> dimsOf(const TfLiteTensor& t)
{
    return {t.dims->data, static_cast<size_t>(t.dims->size)};
}

// The most dimensions a tensor may have, from the file or computed: twice what any of TensorFlow Lite's kernels
// that limit rank accepts (BROADCAST_TO, 8), so no real model meets it, while shape handling that grows with rank
// stays small.
constexpr size_t kMaxRank = 16;

// Element count of a shape; -1 when a dimension is negative, the count reaches 2^31 or the rank passes kMaxRank.
int64_t elementCount(std::span<const int> dims);

size_t elementSize(TfLiteType type);
} // namespace tflite
