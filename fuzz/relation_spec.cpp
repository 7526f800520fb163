// Relation-spec text from scripts: any bytes must either read as relations or fail with one of the parser's
// errors, and never read past the terminating zero.

#include "dravel/lua/RelationSpecSyntax.h"

#include "platform/kits/Diluculum/LuaError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The model sync hands the parser a zero-terminated copy of at most 16383 characters.
    if (size > 16383)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* spec = text.c_str();
    try {
        bool immediate = false;
        const char* p = RelationSpec::readPrefix(spec, immediate);
        while (*p != '\0') {
            RelationSpec::cRelationText relation;
            const char* next = RelationSpec::readRelation(p, spec, relation);
            if (next <= p || next > spec + std::strlen(spec))
                std::abort();
            if (relation.fOperandCount != RelationSpec::operandCount(relation.fOpcode))
                std::abort();
            p = next;
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
