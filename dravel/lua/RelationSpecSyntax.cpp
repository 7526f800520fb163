#include "dravel/lua/RelationSpecSyntax.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaError.h"

#include <string>
#include <string_view>

namespace RelationSpec {

namespace {

constexpr std::string_view fileName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void throwExpectedSpace(int line, const char* spec)
{
    const std::string text =
        "Expected space at " + std::string(fileName(__FILE__)) + ":" + std::to_string(line) + ", spec=" + spec;
    QIM_THROW(Diluculum::LuaError(text));
}

// Checks the blank the reader stands on and steps over it; the line in the message is that of the call.
#define RELATION_EXPECT_SPACE(p, spec)                                                                                 \
    do {                                                                                                               \
        if (*(p) != ' ')                                                                                               \
            throwExpectedSpace(__LINE__, spec);                                                                        \
        ++(p);                                                                                                         \
    } while (false)

} // namespace

int operandCount(int opcode)
{
    const cOpcode* op = findOpcode(opcode);
    return op != nullptr ? op->fOperandCount : -1;
}

const char* readPrefix(const char* spec, bool& immediate)
{
    immediate = false;
    const char* p = spec;
    if (*p != 'I')
        return p;
    ++p;
    RELATION_EXPECT_SPACE(p, spec);
    immediate = true;
    return p;
}

const char* readRelation(const char* text, const char* spec, cRelationText& out)
{
    const char* p = text;
    out.fDirect = *p == 'D';
    if (out.fDirect)
        ++p;
    out.fOpcode = static_cast<unsigned char>(*p);
    out.fOperandCount = 0;
    const int count = operandCount(out.fOpcode);
    if (count < 0) {
        // A spec that ends right after D has no letter to step over.
        const char* rest = *p == '\0' ? p : p + 1;
        QIM_THROW(std::runtime_error(std::string("No such operand relationSpecUpdated, spec=") + rest));
    }
    ++p;
    RELATION_EXPECT_SPACE(p, spec);
    for (int i = 0; i < count; ++i) {
        uint32_t value = 0;
        // Every byte but the blank and the end is a digit: 0 to 9 as themselves, the rest by (c + 9) mod 16.
        for (; *p != ' ' && *p != '\0'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            const uint32_t digit = (c >= '0' && c <= '9') ? c - '0' : (c + 9u) % 16u;
            value = (value << 4) | digit;
        }
        RELATION_EXPECT_SPACE(p, spec);
        out.fOperand[i] = value;
        out.fOperandCount = i + 1;
    }
    return p;
}

} // namespace RelationSpec
