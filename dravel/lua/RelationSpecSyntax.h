#pragma once
// The relation-spec language: an optional "I " prefix, then relations of an opcode letter (optionally after D) and
// blank-terminated hexadecimal operands. kOpcodes holds everything the language says about each opcode; the reader
// decodes one relation at a time in place, without copying the text, and the handler (cRelationSpecHandler)
// checks, stores, registers and removes the operands by the same row. Only the evaluation is the handler's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace RelationSpec {

constexpr int kMaxOperands = 7;
constexpr int kMaxWatched = 5;

// The word of the relation record (cRelation) that receives an operand: fSource, fSource2, fTarget or fParam n.
enum eField : uint8_t
{
    kSource,
    kSource2,
    kTarget,
    kParam0,
    kParam1,
    kParam2,
    kParam3,
    kParam4,
    kNoField
};

enum class eOperand : uint8_t
{
    kObject,
    kTrigger,  // of the noise relations: an object id, or negative for none
    kConstant, // 16.16 fixed point, kept as a float
    kInteger   // 16.16 fixed point, kept as its integer part (truncated toward zero)
};

struct cOperand
{
    eOperand fKind = eOperand::kObject;
    eField fField = kNoField;
};

// What a relation holds beyond its words: the parsed meta spec of its source (S) or target (U), or a noise
// generator (N, O).
enum class eExtra : uint8_t
{
    kNone,
    kSourceMeta,
    kTargetMeta,
    kNoise
};

// One opcode: its operands in written order with the field each goes to, and the fields whose objects are
// registered with the store, in registration order.
struct cOpcode
{
    char fLetter = 0;
    int fOperandCount = 0;
    cOperand fOperands[kMaxOperands] = {};
    int fWatchedCount = 0;
    eField fWatched[kMaxWatched] = {};
    eExtra fExtra = eExtra::kNone;

    constexpr cOpcode(char letter, std::initializer_list<cOperand> operands, std::initializer_list<eField> watched,
                      eExtra extra = eExtra::kNone)
        : fLetter(letter), fOperandCount(static_cast<int>(operands.size())),
          fWatchedCount(static_cast<int>(watched.size())), fExtra(extra)
    {
        int i = 0;
        for (const cOperand& o : operands)
            fOperands[i++] = o;
        i = 0;
        for (eField f : watched)
            fWatched[i++] = f;
    }

    // Position of the operand that goes to field, or -1 when none does.
    constexpr int operandFor(eField field) const
    {
        for (int i = 0; i < fOperandCount; ++i)
            if (fOperands[i].fField == field)
                return i;
        return -1;
    }
    constexpr bool watches(eField field) const
    {
        for (int i = 0; i < fWatchedCount; ++i)
            if (fWatched[i] == field)
                return true;
        return false;
    }
    // X writes its two outputs through parameter words and y writes nothing.
    constexpr bool hasTarget() const { return operandFor(kTarget) >= 0; }
    constexpr bool hasMetaData() const { return fExtra == eExtra::kSourceMeta || fExtra == eExtra::kTargetMeta; }
    constexpr bool isNoise() const { return fExtra == eExtra::kNoise; }
};

constexpr cOperand object(eField field)
{
    return {eOperand::kObject, field};
}
constexpr cOperand trigger(eField field)
{
    return {eOperand::kTrigger, field};
}
constexpr cOperand constant(eField field)
{
    return {eOperand::kConstant, field};
}
constexpr cOperand integer(eField field)
{
    return {eOperand::kInteger, field};
}

// clang-format off
inline constexpr cOpcode kOpcodes[] = {
    // letter, operands as written,                                                    watched
    {'c', {object(kSource), object(kTarget)},                                          {kSource}},
    {'C', {object(kSource), object(kTarget), object(kParam0), integer(kParam1)},       {kSource}},
    {'S', {object(kSource), object(kTarget)},                                          {kSource}, eExtra::kSourceMeta},
    {'U', {object(kSource), object(kTarget)},                                          {kSource}, eExtra::kTargetMeta},
    {'s', {object(kSource), object(kTarget)},                                          {kSource}},
    {'t', {object(kSource), object(kTarget)},                                          {kSource}},
    {'k', {object(kSource), object(kTarget)},                                          {kSource}},
    {'l', {object(kSource), object(kTarget)},                                          {kSource}},
    {'q', {object(kSource), object(kTarget), constant(kParam0)},                       {kSource}},
    {'K', {object(kSource), object(kTarget), constant(kParam1), constant(kParam0), constant(kParam3),
           constant(kParam2)},                                                         {kSource}},
    {'a', {object(kSource), object(kSource2), object(kTarget)},                        {kSource, kSource2}},
    {'m', {object(kSource), object(kSource2), object(kTarget)},                        {kSource, kSource2}},
    {'n', {object(kSource), object(kSource2), object(kTarget)},                        {kSource, kSource2}},
    {'o', {object(kSource), object(kSource2), object(kTarget)},                        {kSource, kSource2}},
    {'p', {object(kSource), object(kSource2), object(kTarget)},                        {kSource, kSource2}},
    {'A', {object(kSource), object(kSource2), object(kTarget)},                        {kSource}},
    {'X', {object(kSource), object(kParam0), object(kParam1)},                         {kSource}},
    {'M', {object(kSource), object(kSource2), object(kParam0), object(kTarget), constant(kParam1), constant(kParam2),
           constant(kParam3)},                                                         {kSource, kSource2, kParam0}},
    {'b', {object(kSource), object(kSource2), object(kTarget), object(kParam0)},       {kSource, kSource2, kParam0}},
    {'f', {object(kSource), constant(kParam0), constant(kParam1), object(kTarget), constant(kParam2),
           constant(kParam3), constant(kParam4)},                                      {kSource}},
    {'F', {object(kSource), object(kTarget), constant(kParam0), constant(kParam2), constant(kParam1),
           constant(kParam3), constant(kParam4)},                                      {kSource}},
    // Target, first to fourth control, trigger; the trigger is watched first, the fourth control before the third.
    {'N', {object(kTarget), object(kSource), object(kSource2), object(kParam1), object(kParam0), trigger(kParam2)},
          {kParam2, kSource, kSource2, kParam0, kParam1}, eExtra::kNoise},
    {'O', {object(kTarget), object(kSource), object(kSource2), object(kParam1), object(kParam0), trigger(kParam2)},
          {kParam2, kSource, kSource2, kParam0, kParam1}, eExtra::kNoise},
    {'y', {},                                                                          {}},
};
// clang-format on

// Index of each letter's row in kOpcodes, -1 for letters that are no opcode.
inline constexpr std::array<int8_t, 256> kOpcodeIndex = [] {
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kOpcodes); ++i)
        index[static_cast<unsigned char>(kOpcodes[i].fLetter)] = static_cast<int8_t>(i);
    return index;
}();

// The row of an opcode letter, or nullptr when it is no opcode.
constexpr const cOpcode* findOpcode(int letter)
{
    if (letter < 0 || letter >= static_cast<int>(kOpcodeIndex.size()) || kOpcodeIndex[letter] < 0)
        return nullptr;
    return &kOpcodes[kOpcodeIndex[letter]];
}

// What the handler relies on: one row per letter; constants go to parameter words (the other fields are object
// ids); every watched field and the scaled object receive an object operand; no field is given twice.
constexpr bool isConsistent()
{
    for (const cOpcode& op : kOpcodes) {
        if (&op != findOpcode(op.fLetter))
            return false;
        for (int i = 0; i < op.fOperandCount; ++i) {
            const cOperand& o = op.fOperands[i];
            const bool number = o.fKind == eOperand::kConstant || o.fKind == eOperand::kInteger;
            if (o.fField == kNoField || (number && o.fField < kParam0))
                return false;
            for (int j = 0; j < i; ++j)
                if (op.fOperands[j].fField == o.fField)
                    return false;
        }
        const auto isObject = [&](eField field) {
            const int i = op.operandFor(field);
            return i >= 0 &&
                   (op.fOperands[i].fKind == eOperand::kObject || op.fOperands[i].fKind == eOperand::kTrigger);
        };
        for (int i = 0; i < op.fWatchedCount; ++i) {
            if (!isObject(op.fWatched[i]))
                return false;
            for (int j = 0; j < i; ++j)
                if (op.fWatched[j] == op.fWatched[i])
                    return false;
        }
        if ((op.fExtra == eExtra::kSourceMeta && !isObject(kSource)) ||
            (op.fExtra == eExtra::kTargetMeta && !isObject(kTarget)))
            return false;
    }
    return true;
}
static_assert(isConsistent());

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
