#pragma once
// The syntax of relation specs: an optional "I " prefix, then relations of an opcode letter (optionally after D)
// and blank-terminated hexadecimal operands. The reader decodes one relation at a time in place, without copying
// the text; what the operands mean is the handler's affair (cRelationSpecHandler).

#include <cstdint>

namespace RelationSpec {

constexpr int kMaxOperands = 7;

// One relation as written: its opcode, the D prefix and the raw 32-bit operand words in written order.
struct cRelationText
{
    int fOpcode = 0;
    bool fDirect = false;
    int fOperandCount = 0;
    uint32_t fOperand[kMaxOperands] = {};
};

// Number of operands of an opcode letter, or -1 when it is no opcode.
int operandCount(int opcode);

// Skips the "I " prefix and returns where the relations begin; immediate is set when the prefix is there.
// Throws the Expected-space error when I is not followed by a blank.
const char* readPrefix(const char* spec, bool& immediate);

// Reads the relation at text (which must not be at the terminating zero) into out and returns where the next one
// begins. Throws "No such operand relationSpecUpdated, spec=..." for a letter that is no opcode and the
// Expected-space error for a missing blank; out then holds what was read before the failure.
const char* readRelation(const char* text, const char* spec, cRelationText& out);

// A 16.16 fixed-point constant as a float.
inline float fixedToFloat(uint32_t word)
{
    return static_cast<float>(static_cast<int32_t>(word)) / 65536.0f;
}

} // namespace RelationSpec
