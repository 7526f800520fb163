#pragma once
// The element types each operator's plain form takes, as data: the interpreter checks a node's tensors against its
// operator's rule before the prepare runs, so a prepare sees only types its kernel computes on. A check that also
// speaks of a shape or a constant ("... and constant paddings expected") gives the same message here and in the
// prepare for that part. Every operator of Operators.h has a rule. What a rule does not cover stays in the prepare:
// nodes that a quantised form takes (it checks each tensor's quantisation with its type), checks that read options,
// and the weights and states of the recurrent layers (float32 or hybrid, checked with their shapes).

#include "platform/kits/tflite_min/Kernels.h"

#include <cstdint>
#include <initializer_list>

namespace tflite {
// A set of element types, one bit each.
using tTypes = uint32_t;

constexpr tTypes typeSet(std::initializer_list<TfLiteType> types)
{
    tTypes set = 0;
    for (const TfLiteType t : types)
        set |= tTypes{1} << t;
    return set;
}

constexpr tTypes kAnyType = ~tTypes{0};

// The tensors a check reads: inputs and outputs by position, or every input or output the node has.
using tSlots = uint32_t;
constexpr int kSlotInputs = 8;
constexpr tSlots inputSlot(int i)
{
    return tSlots{1} << i;
}
constexpr tSlots outputSlot(int i)
{
    return tSlots{1} << (kSlotInputs + i);
}
constexpr tSlots kEveryInput = tSlots{1} << (2 * kSlotInputs);
constexpr tSlots kEveryOutput = tSlots{1} << (2 * kSlotInputs + 1);

// Every tensor of slots is present (but those of optional, which may be left out), of a type in types, and all of
// them of one type when same is set; otherwise the node is refused with why. A check whose message names the
// input's type applies only to a node whose input 0 is of a type in when.
struct cTypeCheck
{
    tSlots slots = 0;
    tSlots optional = 0;
    tTypes types = kAnyType;
    bool same = false;
    const char* why = nullptr;
    tTypes when = kAnyType;
};

// Whether a form its prepare checks whole takes the node (a quantised or hybrid form, LSTM's basic kernel); the
// operator's prepare picks the same form.
using tQuantisedForm = bool (*)(cKernelContext& context, const cNode& node);

struct cTypeRule
{
    int code;
    const char* kernel; // the name the messages give; null for the operator's own
    tQuantisedForm quantised;
    cTypeCheck checks[3];
};

// The rule of an operator; null when it has none.
const cTypeRule* typeRuleOf(int code);

// The name a node's messages give: its rule's, else its operator's.
const char* kernelName(const cNode& node);

// Checks a node against its operator's rule; reports the first failed check as refuse does and returns false.
bool typesAccepted(cKernelContext& context, const cNode& node);
} // namespace tflite
