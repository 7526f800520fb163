#pragma once
// What the interpreter and its builder share inside the kit: a subgraph's state, the resource variables and the
// memory cap. Not for callers of the interpreter.

#include "platform/kits/tflite_min/Interpreter.h"
#include "platform/kits/tflite_min/Kernels.h"
#include "platform/kits/tflite_min/Sparsity.h"
#include "schema_generated.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tflite {
// A model whose working tensors need more than this is refused at allocation rather than exhausting memory.
constexpr size_t kArenaCap = size_t{256} << 20;

// The format's verifier aligns a vector's start to 4 bytes only, so a vector of int64 may sit misaligned: its
// elements are read through a byte copy.
inline std::vector<int64_t> zeroPointsOf(const schema::QuantizationParameters* q)
{
    std::vector<int64_t> values(q->zero_point() != nullptr ? q->zero_point()->size() : 0);
    if (!values.empty())
        std::memcpy(values.data(), q->zero_point()->Data(), values.size() * sizeof(int64_t));
    return values;
}

// Storage blocks behind every tensor storage the engines may read (the arena's end, each dynamic tensor's): their
// vector loads may read up to 16 bytes past the end of an input.
constexpr size_t kSpareBlocks = 1;

inline size_t blocksFor(size_t bytes)
{
    return (bytes + sizeof(cAlignedBlock) - 1) / sizeof(cAlignedBlock);
}

// One subgraph's tensors, operators and storage; also what its kernels reach of the rest of the interpreter.
class Interpreter::cSubgraph : public cGraphAccess
{
public:
    explicit cSubgraph(Interpreter& owner) : fOwner(owner) {}

    Interpreter& fOwner;
    std::vector<TfLiteTensor> fTensors;
    // Per tensor: its shape (what its TfLiteIntArray points at) and, for constants, an aligned copy when the
    // model's bytes are not aligned enough to be read in place.
    std::vector<std::vector<int>> fDims;
    std::vector<TfLiteIntArray> fDimArrays;
    std::vector<std::vector<cAlignedBlock>> fConstantCopies;
    // Per tensor: the quantisation its TfLiteAffineQuantization points at; sized once by the builder.
    struct cQuantisation
    {
        std::vector<float> scales;
        std::vector<int> zeroPoints;
        TfLiteFloatArray scaleArray{};
        TfLiteIntArray zeroPointArray{};
        TfLiteAffineQuantization affine{};
    };
    std::vector<cQuantisation> fQuantisation;
    // Per tensor: the sparsity record a sparse constant's sparsity points at.
    std::vector<std::unique_ptr<TfLiteSparsity>> fSparsity;
    std::vector<int> fInputs;
    std::vector<int> fOutputs;
    std::vector<cNode> fNodes;
    std::vector<cAlignedBlock> fArena;
    // Per tensor: a graph input, an operator's output or a variable, so its values exist once the graph runs.
    std::vector<char> fComputed;
    // Per tensor: its shape is set during Invoke, its storage its own rather than in the arena.
    std::vector<char> fDynamic;
    std::vector<std::vector<cAlignedBlock>> fDynamicStorage;
    size_t fDynamicBlocks = 0;  // held by fDynamicStorage
    size_t fReservedBlocks = 0; // reserved by the nodes' prepares (cNode::reservedBlocks)
    bool fAllocated = false;
    // Set when the running prepare gave a tensor more than kMaxRank dimensions (the shape was not taken).
    bool fRankExceeded = false;

    void setDims(int tensor_index, std::vector<int> dims)
    {
        const auto i = static_cast<size_t>(tensor_index);
        fDims[i] = std::move(dims);
        fDimArrays[i].size = static_cast<int>(fDims[i].size());
        fDimArrays[i].data = fDims[i].data();
    }

    void setQuantisation(size_t tensor_index, const schema::QuantizationParameters* q);
    bool quantisationFitsShape(size_t tensor_index) const;
    // Whether running the node can change anything: outputs that hold elements, state it carries, or no outputs
    // at all (its effect lies elsewhere: a variable, an initialisation).
    bool writesAnything(const cNode& node) const;
    cKernelContext kernelContext();
    bool report(const char* message)
    {
        fOwner.fReporter->Report("%s", message);
        return false;
    }
    // Gives a dynamic tensor storage for its current shape, within the cap.
    bool sizeDynamic(size_t tensor_index);
    // Runs a node's prepare and sets what a run of it costs; false, reported, for a shape past kMaxRank.
    bool prepareNode(cKernelContext& context, cNode& node, const char* when);
    // Whether a run of the node fits the work budget on its own; false, reported, when not.
    bool costWithinBudget(const cNode& node, const char* when);
    // Runs a dynamic node's prepare again and gives its outputs storage of the shapes it set.
    bool prepareDuringInvoke(cKernelContext& context, cNode& node);
    bool allocate();
    void resetVariableTensors();
    bool invoke();

    // cGraphAccess
    std::span<const int> subgraphInputs(size_t graph) override { return fOwner.fGraphs[graph]->fInputs; }
    std::span<const int> subgraphOutputs(size_t graph) override { return fOwner.fGraphs[graph]->fOutputs; }
    TfLiteTensor& subgraphTensor(size_t graph, int tensor_index) override
    {
        return fOwner.fGraphs[graph]->fTensors[static_cast<size_t>(tensor_index)];
    }
    bool subgraphTensorDynamic(size_t graph, int tensor_index) override
    {
        return fOwner.fGraphs[graph]->fDynamic[static_cast<size_t>(tensor_index)] != 0;
    }
    void resizeSubgraphInput(size_t graph, int tensor_index, std::span<const int> dims) override
    {
        cSubgraph& g = *fOwner.fGraphs[graph];
        if (!std::equal(dims.begin(), dims.end(), g.fDims[static_cast<size_t>(tensor_index)].begin(),
                        g.fDims[static_cast<size_t>(tensor_index)].end())) {
            g.setDims(tensor_index, std::vector<int>(dims.begin(), dims.end()));
            g.fAllocated = false;
        }
    }
    bool allocateSubgraph(size_t graph) override
    {
        cSubgraph& g = *fOwner.fGraphs[graph];
        // Laying out (and zeroing) a subgraph's arena during a run is work of the run.
        return g.fAllocated || (g.allocate() && chargeWork(g.fArena.size()));
    }
    std::vector<int> subgraphOperatorCodes(size_t graph) override
    {
        std::vector<int> codes;
        for (const cNode& node : fOwner.fGraphs[graph]->fNodes)
            codes.push_back(node.kernel->code);
        return codes;
    }
    bool invokeSubgraph(size_t graph) override { return allocateSubgraph(graph) && fOwner.fGraphs[graph]->invoke(); }
    bool loopIteration() override;
    bool chargeWork(uint64_t units) override;
    bool runOnce(size_t graph) override;
    bool resizeOutput(int tensor_index, std::span<const int> dims) override
    {
        // Only a dynamic tensor has storage of its own to resize; the builder lets one operator write it.
        const auto i = static_cast<size_t>(tensor_index);
        if (!fDynamic[i])
            return report("Invoke: an operator changed the shape of a tensor that is not dynamic");
        setDims(tensor_index, std::vector<int>(dims.begin(), dims.end()));
        return sizeDynamic(i);
    }
    int32_t variableId(const char* container, const char* name) override;
    TfLiteTensor* variable(int32_t id) override;
    bool assignVariable(int32_t id, const TfLiteTensor& value) override;
};

// A resource variable's value: a tensor with storage of its own. Copies share the storage (ResetVariableTensors'
// saved values and the live ones); an assignment gives the live value fresh storage unless it holds it alone.
struct cVariableValue
{
    TfLiteTensor tensor{};
    std::vector<int> dims;
    TfLiteIntArray dimArray{};
    std::shared_ptr<std::vector<cAlignedBlock>> data;

    cVariableValue() { refresh(); }
    cVariableValue(const cVariableValue& other) : tensor(other.tensor), dims(other.dims), data(other.data)
    {
        refresh();
    }
    cVariableValue(cVariableValue&& other) noexcept
        : tensor(other.tensor), dims(std::move(other.dims)), data(std::move(other.data))
    {
        refresh();
    }
    cVariableValue& operator=(const cVariableValue& other) { return *this = cVariableValue(other); }
    cVariableValue& operator=(cVariableValue&& other) noexcept
    {
        tensor = other.tensor;
        dims = std::move(other.dims);
        data = std::move(other.data);
        refresh();
        return *this;
    }
    size_t blocks() const { return data != nullptr ? data->size() : 0; }
    void refresh()
    {
        dimArray = {static_cast<int>(dims.size()), dims.data()};
        tensor.dims = &dimArray;
        tensor.data.raw = tensor.bytes > 0 ? data->data()->bytes : nullptr;
    }
};

struct Interpreter::cVariables
{
    std::map<std::pair<std::string, std::string>, int32_t> ids;
    std::vector<cVariableValue> values;
    // The values as the initialisations left them, which ResetVariableTensors restores; they share the storage of
    // values not assigned since.
    std::vector<cVariableValue> afterInit;
    // Blocks of storage the values hold, each block once.
    size_t blocks() const
    {
        size_t held = 0;
        for (size_t i = 0; i < values.size(); ++i)
            held += values[i].blocks() + (afterInit[i].data != values[i].data ? afterInit[i].blocks() : 0);
        return held;
    }
    std::set<size_t> initialised; // init subgraphs that ran
    // Of the running Invoke (none runs when running is false): loop iterations and work charged (kWorkBudget).
    bool running = false;
    size_t loopIterations = 0;
    uint64_t work = 0;
};
} // namespace tflite
