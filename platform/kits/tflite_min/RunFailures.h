#pragma once
// Every message with which an Invoke of a built and allocated model may fail: the kernels' (failRun) and the
// interpreter's own. A failing run reports its cause first, then what the failure ended (an operator, a loop's
// body, a branch). A message reaches the reporter only as a cRunFailure, which compiles only for a text listed
// here, so the list stays whole; the fuzz target reads it to tell a failure a valid model may meet from one that
// must never happen.

#include <cstddef>

namespace tflite {

struct cRunFailureText
{
    const char* text;
    // False for a failure that only follows another one, reported before it (a wrapper's).
    bool cause;
};

inline constexpr cRunFailureText kRunFailures[] = {
    // Values the graph computes: indices, axes, lengths, shapes outside what they address.
    {"gather index out of bounds", true},
    {"gather_nd index out of bounds", true},
    {"scatter_nd index out of bounds", true},
    {"sparse_to_dense index out of bounds", true},
    {"embedding lookup index out of bounds", true},
    {"sparse index out of bounds of the dense shape", true},
    {"segment index out of bounds", true},
    {"axis index out of bounds", true},
    {"an axis outside the input's rank or given twice", true},
    {"a sequence length outside the sequence dimension", true},
    {"the shapes do not broadcast", true},
    // Operands the integer arithmetic cannot take, as in the reference.
    {"division by 0", true},
    {"a negative exponent for int32", true},
    {"negative input: only defined for positive values", true},
    {"negative sigma for soft suppression", true},
    // Control flow and resource variables: loops, shapes the subgraphs give, variables used out of order.
    {"a subgraph changed the shape of a value", true},
    {"the condition gave no value", true},
    {"the loop ran past its bound", false},
    {"a resource handle names no variable", true},
    {"a value of another element type than the variable's", true},
    {"a variable read before it was assigned", true},
    {"the variable's element type or shape differs from the output's", true},
    {"the condition refused its tensors", false},
    {"the condition failed", false},
    {"the body refused its tensors", false},
    {"the body failed", false},
    {"the branch refused its tensors", false},
    {"the branch failed", false},
    {"the initialisation failed", false},
    // The interpreter's own: a computed parameter an operator refuses (its reason reported first, as a
    // refusal at allocation is), storage sized during the run beyond the cap, a loop past its bound. A subgraph is
    // allocated again for the shapes a run passes it (a loop's growing values), so its allocation's failures are
    // the run's.
    {"refused its tensors", true},
    {"AllocateTensors: an operator refused its tensors", true},
    {"AllocateTensors: a tensor's quantisation does not match its shape", true},
    {"AllocateTensors: a tensor has too many elements", true},
    {"AllocateTensors: the tensors need more memory than allowed", true},
    {"AllocateTensors: the tensors and the operators' working buffers need more memory than allowed", true},
    {"failed", false},
    {"Invoke: a tensor has too many elements", true},
    {"Invoke: a tensor's quantisation does not match its shape", true},
    {"Invoke: the tensors need more memory than allowed", true},
    {"WHILE: more than 65536 iterations in one Invoke", true},
    // Bounds of the whole run: its work budget, the rank of computed shapes, the variables' storage under the cap.
    {"an operator needs more than the work budget of 2^30 element visits", true},
    {"Invoke: the run needs more than its work budget of 2^30 multiply-adds or element visits", true},
    {"the loop ran past the run's work budget", true},
    {"an operator gave a tensor more than 16 dimensions", true},
    {"an operator's working buffers need more memory than allowed", true},
    {"the variables need more memory than allowed", true},
    {"a subgraph gave a value of another size", true},
};

// A listed message. Made from a string literal at compile time; a text kRunFailures lacks does not compile.
class cRunFailure
{
public:
    consteval cRunFailure(const char* text) : fText(listed(text)) {}
    const char* text() const { return fText; }

private:
    const char* fText;

    static consteval bool same(const char* a, const char* b)
    {
        for (; *a != '\0' && *a == *b; ++a, ++b) {
        }
        return *a == *b;
    }
    static consteval const char* listed(const char* text)
    {
        for (const cRunFailureText& f : kRunFailures)
            if (same(f.text, text))
                return f.text;
        throw "a run failure kRunFailures does not list";
    }
};

// The entry a reported text ends with, the longest where several do (a wrapper's over a shorter cause's); nullptr
// for a text none ends with.
inline const cRunFailureText* runFailureOf(const char* report)
{
    size_t length = 0;
    while (report[length] != '\0')
        ++length;
    const cRunFailureText* found = nullptr;
    size_t foundLength = 0;
    for (const cRunFailureText& f : kRunFailures) {
        size_t n = 0;
        while (f.text[n] != '\0')
            ++n;
        bool ends = n <= length && n > foundLength;
        for (size_t i = 0; ends && i < n; ++i)
            ends = report[length - n + i] == f.text[i];
        if (ends) {
            found = &f;
            foundLength = n;
        }
    }
    return found;
}
} // namespace tflite
