#pragma once
// The interpreter of one model: its first subgraph is the interface (tensors, their shapes, one arena for every
// tensor that is not a constant, the operators run in file order); the other subgraphs run when control flow calls
// them (WHILE, IF, CALL_ONCE), and resource variables live as long as the interpreter. The builder checks the whole
// model before an interpreter exists, so every index an interpreter follows is in range. One caller at a time; no
// threads of its own.

#include "platform/kits/tflite_min/FlatBufferModel.h"
#include "platform/kits/tflite_min/TfLiteTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tflite {
struct cKernel;

// Storage unit of the arena and of constant copies: every tensor starts on a 16-byte boundary.
struct alignas(16) cAlignedBlock
{
    uint8_t bytes[16];
};

// The most WHILE iterations one Invoke runs, over all its loops: far above any sequence a runner feeds (a recurrent
// layer steps once per frame of its input), low enough that a model whose loop never ends fails instead.
constexpr size_t kMaxLoopIterations = size_t{1} << 16;

// The deepest chain of subgraph calls (WHILE, IF, CALL_ONCE) the builder accepts: each level costs a few frames of
// allocation and invocation on the caller's stack, so 64 levels stay far below a 1 MiB thread stack.
constexpr size_t kMaxSubgraphDepth = 64;

class OpResolver
{
public:
    virtual ~OpResolver() = default;
    // Null when no kernel runs this operator code in this version.
    virtual const cKernel* FindOp(int builtin_code, int version) const = 0;
    // Whether the kernels may run their nodes on the CPU engines (kernels/native/) where they support them.
    virtual bool UseNativeEngines() const { return false; }
};

namespace ops::builtin {
// The kernels this interpreter has; the README lists them.
class BuiltinOpResolver : public OpResolver
{
public:
    const cKernel* FindOp(int builtin_code, int version) const override;
    bool UseNativeEngines() const override { return true; }
};

// The same kernels on their reference paths only, as TensorFlow Lite's resolver of that name leaves out its
// default CPU engine.
class BuiltinOpResolverWithoutDefaultDelegates : public BuiltinOpResolver
{
public:
    bool UseNativeEngines() const override { return false; }
};
} // namespace ops::builtin

class Interpreter
{
public:
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Sets the shape of one of the subgraph's inputs; takes effect at the next AllocateTensors.
    TfLiteStatus ResizeInputTensor(int tensor_index, const std::vector<int>& dims);
    // Propagates the shapes through every operator and lays the tensors out in a fresh, zeroed arena; variable
    // tensors start again from zero (int8 ones from their zero point). An output whose shape depends on values the
    // graph computes is dynamic: shaped and given storage of its own during Invoke, within the same cap.
    TfLiteStatus AllocateTensors();
    // Starts the variable tensors again as AllocateTensors does and leaves every other tensor as it is; resource
    // variables go back to the values CALL_ONCE's initialisation left them (unassigned when none ran), so a caller
    // that promises fresh state keeps that promise. An error before the tensors are allocated.
    TfLiteStatus ResetVariableTensors();
    TfLiteStatus Invoke();
    // What the last Invoke charged to its work budget (kWorkBudget, weighed by WorkWeights.h), up to where it stopped.
    uint64_t work_charged() const;

    const std::vector<int>& inputs() const;
    const std::vector<int>& outputs() const;
    TfLiteTensor* tensor(int tensor_index);
    TfLiteTensor* input_tensor(size_t index);
    TfLiteTensor* output_tensor(size_t index);

    template <class T> T* typed_input_tensor(int index)
    {
        return typedData<T>(input_tensor(static_cast<size_t>(index)));
    }
    template <class T> T* typed_output_tensor(int index)
    {
        return typedData<T>(output_tensor(static_cast<size_t>(index)));
    }

    // Output name -> tensor index of the signature with this key; empty when the model has no such signature.
    const std::map<std::string, uint32_t>& signature_outputs(const char* signature_key) const;

private:
    friend class InterpreterBuilder;
    friend struct InterpreterTestAccess;
    class cSubgraph;
    struct cVariables;
    Interpreter();

    template <class T> static constexpr TfLiteType typeOf();
    template <class T> static T* typedData(TfLiteTensor* t)
    {
        return t != nullptr && t->type == typeOf<T>() ? static_cast<T*>(t->data.raw) : nullptr;
    }

    TfLiteStatus fail(const char* message);
    // Blocks of working storage every subgraph holds (arenas, dynamic tensors and what its operators reserved),
    // against the one cap.
    size_t blocksHeld() const;
    // Whether more blocks fit under the cap once released ones (held now) are given back.
    bool fitsCap(size_t more, size_t released = 0) const;

    ErrorReporter* fReporter = nullptr;
    // Subgraph 0 is the model's interface; the others run only when an operator calls them.
    std::vector<std::unique_ptr<cSubgraph>> fGraphs;
    std::unique_ptr<cVariables> fVariables;
    std::map<std::string, std::map<std::string, uint32_t>> fSignatureOutputs;
    bool fNative = false; // the resolver's UseNativeEngines
    size_t fCapBlocks;    // kArenaCap in storage blocks
};

template <> constexpr TfLiteType Interpreter::typeOf<float>()
{
    return kTfLiteFloat32;
}
template <> constexpr TfLiteType Interpreter::typeOf<int32_t>()
{
    return kTfLiteInt32;
}
template <> constexpr TfLiteType Interpreter::typeOf<int64_t>()
{
    return kTfLiteInt64;
}
template <> constexpr TfLiteType Interpreter::typeOf<int8_t>()
{
    return kTfLiteInt8;
}
template <> constexpr TfLiteType Interpreter::typeOf<uint8_t>()
{
    return kTfLiteUInt8;
}
template <> constexpr TfLiteType Interpreter::typeOf<int16_t>()
{
    return kTfLiteInt16;
}
template <> constexpr TfLiteType Interpreter::typeOf<uint32_t>()
{
    return kTfLiteUInt32;
}
template <> constexpr TfLiteType Interpreter::typeOf<uint64_t>()
{
    return kTfLiteUInt64;
}
template <> constexpr TfLiteType Interpreter::typeOf<TfLiteComplex64>()
{
    return kTfLiteComplex64;
}
template <> constexpr TfLiteType Interpreter::typeOf<bool>()
{
    return kTfLiteBool;
}

class InterpreterBuilder
{
public:
    InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver);
    // A missing model is refused when the builder runs (and told to the reporter) rather than dereferenced.
    InterpreterBuilder(const FlatBufferModel* model, const OpResolver& op_resolver,
                       ErrorReporter* error_reporter = DefaultErrorReporter());

    // kTfLiteOk and a new interpreter, or kTfLiteError and a null one.
    TfLiteStatus operator()(std::unique_ptr<Interpreter>* interpreter);

private:
    const FlatBufferModel* fModel;
    const OpResolver& fResolver;
    ErrorReporter* fMissingModelReporter;
};
} // namespace tflite
