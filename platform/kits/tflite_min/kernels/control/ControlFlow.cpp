// WHILE, IF and CALL_ONCE: operators that run other subgraphs of the model. Values go in and come back by copy;
// a tensor whose shape a loop body or a branch changes makes the operator's output dynamic, as TensorFlow Lite does.

#include "platform/kits/tflite_min/KernelFunctions.h"
#include "platform/kits/tflite_min/KernelUtil.h"
#include "platform/kits/tflite_min/kernels/control/Calls.h"

#include <algorithm>
#include <cstring>

namespace tflite {
using namespace schema;

namespace {
bool sameDims(std::span<const int> a, std::span<const int> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The builder pairs every value's element type and the shapes follow the value, so sizes agree; a copy that would
// still write past its destination is refused rather than made.
bool copyValue(const TfLiteTensor& from, TfLiteTensor& to)
{
    if (from.bytes != to.bytes || from.type != to.type)
        return false;
    if (from.bytes > 0 && from.data.raw != to.data.raw)
        std::memcpy(to.data.raw, from.data.raw, from.bytes);
    return true;
}

// Copies the values of from into a subgraph's input (sized to from's shape first).
bool passIn(cGraphAccess& graphs, size_t graph, int input, const TfLiteTensor& from)
{
    graphs.resizeSubgraphInput(graph, input, dimsOf(from));
    if (!graphs.allocateSubgraph(graph))
        return false;
    return copyValue(from, graphs.subgraphTensor(graph, input));
}

// Copies a value into one of the node's outputs: a dynamic output follows the value's shape, a static one must have
// it already.
bool passOut(cKernelContext& context, const TfLiteTensor& from, int output, const char* kernel)
{
    TfLiteTensor& to = context.tensors[static_cast<size_t>(output)];
    if (!sameDims(dimsOf(from), dimsOf(to)) && !context.graphs->resizeOutput(output, dimsOf(from))) {
        failRun(context, kernel, "a subgraph changed the shape of a value");
        return false;
    }
    if (!copyValue(from, to)) {
        failRun(context, kernel, "a subgraph gave a value of another size");
        return false;
    }
    return true;
}

// Sizes a called subgraph's inputs after the given tensors and allocates it; whether its outputs keep the shapes
// of the tensors they stand for (then the caller's outputs can be static).
bool prepareCall(cKernelContext& context, size_t graph, std::span<const int> arguments)
{
    const auto inputs = context.graphs->subgraphInputs(graph);
    for (size_t i = 0; i < inputs.size(); ++i)
        context.graphs->resizeSubgraphInput(graph, inputs[i],
                                            dimsOf(context.tensors[static_cast<size_t>(arguments[i])]));
    return context.graphs->allocateSubgraph(graph);
}

std::vector<int> outputDims(cGraphAccess& graphs, size_t graph, size_t i)
{
    const auto d = dimsOf(graphs.subgraphTensor(graph, graphs.subgraphOutputs(graph)[i]));
    return std::vector<int>(d.begin(), d.end());
}

bool outputDynamic(cGraphAccess& graphs, size_t graph, size_t i)
{
    return graphs.subgraphTensorDynamic(graph, graphs.subgraphOutputs(graph)[i]);
}
} // namespace

bool prepareBranches(cKernelContext& context, cNode& node, std::span<const size_t> branches,
                     std::span<const int> arguments, const char* name)
{
    for (const size_t b : branches)
        if (!prepareCall(context, b, arguments))
            return refuse(context, name, "a branch refused its tensors");
    bool differ = false;
    for (size_t i = 0; i < node.outputs.size(); ++i) {
        const auto dims = outputDims(*context.graphs, branches[0], i);
        for (const size_t b : branches)
            differ = differ || outputDynamic(*context.graphs, b, i) || dims != outputDims(*context.graphs, b, i);
        context.setDims(node.outputs[i], dims);
    }
    // Branches that disagree on a shape, or learn it only when they run, leave the outputs to the branch taken.
    if (differ && !context.invoking)
        node.dynamic = true;
    return true;
}

void runBranch(cKernelContext& context, const cNode& node, size_t branch, std::span<const int> arguments,
               const char* name)
{
    cGraphAccess& graphs = *context.graphs;
    const auto inputs = graphs.subgraphInputs(branch);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!passIn(graphs, branch, inputs[i], context.tensors[static_cast<size_t>(arguments[i])]))
            return failRun(context, name, "the branch refused its tensors");
    if (!graphs.invokeSubgraph(branch))
        return failRun(context, name, "the branch failed");
    const auto outputs = graphs.subgraphOutputs(branch);
    for (size_t i = 0; i < outputs.size(); ++i)
        if (!passOut(context, graphs.subgraphTensor(branch, outputs[i]), node.outputs[i], name))
            return;
}

// ---- WHILE: the loop-carried values go through the condition subgraph, and while its one bool is true through
// the body, whose outputs are the next values. They live in the node's outputs between the steps.

bool prepareWhile(cKernelContext& context, cNode& node)
{
    const char* name = "WHILE";
    const auto* o = node.op->builtin_options_as_WhileOptions();
    const auto cond = static_cast<size_t>(o->cond_subgraph_index());
    const auto body = static_cast<size_t>(o->body_subgraph_index());
    if (!prepareCall(context, cond, node.inputs) || !prepareCall(context, body, node.inputs))
        return refuse(context, name, "a subgraph it calls refused its tensors");
    bool changes = false;
    for (size_t i = 0; i < node.inputs.size(); ++i) {
        const auto in = dimsOf(*node.input(context, i));
        changes =
            changes || outputDynamic(*context.graphs, body, i) || !sameDims(in, outputDims(*context.graphs, body, i));
        context.setDims(node.outputs[i], std::vector<int>(in.begin(), in.end()));
    }
    // A body that changes a value's shape makes every loop-carried output dynamic: its shape is the last step's.
    if (changes && !context.invoking)
        node.dynamic = true;
    return true;
}

void evalWhile(cKernelContext& context, const cNode& node)
{
    const char* name = "WHILE";
    cGraphAccess& graphs = *context.graphs;
    const auto* o = node.op->builtin_options_as_WhileOptions();
    const auto cond = static_cast<size_t>(o->cond_subgraph_index());
    const auto body = static_cast<size_t>(o->body_subgraph_index());
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (!passOut(context, *node.input(context, i), node.outputs[i], name))
            return;
    for (;;) {
        const auto condInputs = graphs.subgraphInputs(cond);
        for (size_t i = 0; i < condInputs.size(); ++i)
            if (!passIn(graphs, cond, condInputs[i], *node.output(context, i)))
                return failRun(context, name, "the condition refused its tensors");
        if (!graphs.invokeSubgraph(cond))
            return failRun(context, name, "the condition failed");
        const TfLiteTensor& verdict = graphs.subgraphTensor(cond, graphs.subgraphOutputs(cond)[0]);
        if (verdict.bytes == 0)
            return failRun(context, name, "the condition gave no value");
        if (!verdict.data.b[0])
            return;
        if (!graphs.loopIteration())
            return failRun(context, name, "the loop ran past its bound");
        // Each step copies every value into the condition and the body and back into the outputs.
        size_t carried = 0;
        for (size_t i = 0; i < node.outputs.size(); ++i)
            carried += countOf(*node.output(context, i));
        if (!graphs.chargeWork(3 * uint64_t{carried}))
            return failRun(context, name, "the loop ran past the run's work budget");
        const auto bodyInputs = graphs.subgraphInputs(body);
        for (size_t i = 0; i < bodyInputs.size(); ++i)
            if (!passIn(graphs, body, bodyInputs[i], *node.output(context, i)))
                return failRun(context, name, "the body refused its tensors");
        if (!graphs.invokeSubgraph(body))
            return failRun(context, name, "the body failed");
        const auto bodyOutputs = graphs.subgraphOutputs(body);
        for (size_t i = 0; i < bodyOutputs.size(); ++i)
            if (!passOut(context, graphs.subgraphTensor(body, bodyOutputs[i]), node.outputs[i], name))
                return;
    }
}

// ---- IF: a bool scalar chooses the then or the else subgraph, which takes the remaining inputs.

bool prepareIf(cKernelContext& context, cNode& node)
{
    const char* name = "IF";
    const TfLiteTensor* condition = node.input(context, 0);
    if (condition == nullptr || condition->type != kTfLiteBool || countOf(*condition) != 1)
        return refuse(context, name, "a bool condition of one element expected");
    const auto* o = node.op->builtin_options_as_IfOptions();
    const size_t branches[] = {static_cast<size_t>(o->then_subgraph_index()),
                               static_cast<size_t>(o->else_subgraph_index())};
    return prepareBranches(context, node, branches, std::span<const int>(node.inputs).subspan(1), name);
}

void evalIf(cKernelContext& context, const cNode& node)
{
    const auto* o = node.op->builtin_options_as_IfOptions();
    const auto branch =
        static_cast<size_t>(node.input(context, 0)->data.b[0] ? o->then_subgraph_index() : o->else_subgraph_index());
    runBranch(context, node, branch, std::span<const int>(node.inputs).subspan(1), "IF");
}

// ---- CALL_ONCE: runs its initialisation subgraph (no inputs, no outputs) in the first Invoke only.

bool prepareCallOnce(cKernelContext& context, cNode& node)
{
    const auto graph = static_cast<size_t>(node.op->builtin_options_as_CallOnceOptions()->init_subgraph_index());
    if (!node.inputs.empty() || !node.outputs.empty() || !context.graphs->allocateSubgraph(graph))
        return refuse(context, "CALL_ONCE", "no tensors and an initialisation subgraph that allocates expected");
    return true;
}

void evalCallOnce(cKernelContext& context, const cNode& node)
{
    const auto graph = static_cast<size_t>(node.op->builtin_options_as_CallOnceOptions()->init_subgraph_index());
    if (!context.graphs->runOnce(graph))
        failRun(context, "CALL_ONCE", "the initialisation failed");
}

// ---- VAR_HANDLE, READ_VARIABLE, ASSIGN_VARIABLE: resource variables by container and name, shared by every
// subgraph and kept from one Invoke to the next.

namespace {
const char* stringOr(const flatbuffers::String* s)
{
    return s != nullptr ? s->c_str() : "";
}

bool resourceInput(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* handle = node.input(context, 0);
    return handle != nullptr && handle->type == kTfLiteResource && countOf(*handle) == 1;
}

// The variable a handle names once the graph runs; null (the run failed) for a handle no VAR_HANDLE gave.
TfLiteTensor* variableOf(cKernelContext& context, const cNode& node, const char* kernel)
{
    TfLiteTensor* v = context.graphs->variable(node.input(context, 0)->data.i32[0]);
    if (v == nullptr)
        failRun(context, kernel, "a resource handle names no variable");
    return v;
}
} // namespace

bool prepareVarHandle(cKernelContext& context, cNode& node)
{
    if (node.outputs.size() != 1) // a resource output by its rule (TypeRules.cpp)
        return refuse(context, "VAR_HANDLE", "one resource output expected");
    context.setDims(node.outputs[0], {1});
    return true;
}

void evalVarHandle(cKernelContext& context, const cNode& node)
{
    const auto* o = node.op->builtin_options_as_VarHandleOptions();
    node.output(context, 0)->data.i32[0] = context.graphs->variableId(o != nullptr ? stringOr(o->container()) : "",
                                                                      o != nullptr ? stringOr(o->shared_name()) : "");
}

bool prepareAssignVariable(cKernelContext& context, cNode& node)
{
    if (!resourceInput(context, node) || node.input(context, 1) == nullptr || !node.outputs.empty() ||
        node.input(context, 1)->type == kTfLiteResource)
        return refuse(context, "ASSIGN_VARIABLE", "a resource handle, a value and no outputs expected");
    return true;
}

void evalAssignVariable(cKernelContext& context, const cNode& node)
{
    const TfLiteTensor* v = variableOf(context, node, "ASSIGN_VARIABLE");
    if (v == nullptr)
        return;
    // A variable keeps the element type of its first value, as the reference's does.
    const TfLiteTensor* value = node.input(context, 1);
    if (v->type != kTfLiteNoType && v->type != value->type)
        return failRun(context, "ASSIGN_VARIABLE", "a value of another element type than the variable's");
    if (!context.graphs->assignVariable(node.input(context, 0)->data.i32[0], *value))
        failRun(context, "ASSIGN_VARIABLE", "the variables need more memory than allowed");
}

bool prepareReadVariable(cKernelContext& context, cNode& node)
{
    // The output keeps the shape the model gives it, so that it lies in the arena and callers find it there after
    // allocation; a variable of another shape fails the run that reads it.
    if (!resourceInput(context, node) || node.outputs.size() != 1)
        return refuse(context, "READ_VARIABLE", "a resource handle and one output expected");
    return true;
}

void evalReadVariable(cKernelContext& context, const cNode& node)
{
    const char* name = "READ_VARIABLE";
    const TfLiteTensor* v = variableOf(context, node, name);
    if (v == nullptr)
        return;
    if (v->type == kTfLiteNoType)
        return failRun(context, name, "a variable read before it was assigned");
    TfLiteTensor* output = node.output(context, 0);
    if (v->type != output->type || !sameDims(dimsOf(*v), dimsOf(*output)))
        return failRun(context, name, "the variable's element type or shape differs from the output's");
    if (output->bytes > 0)
        std::memcpy(output->data.raw, v->data.raw, output->bytes);
}
} // namespace tflite
