/*
 * Checks the reader of relation specs, from accepted texts and operand digits to the errors for
 * rejected ones. readAll drives it in the required order: readPrefix once, then readRelation from
 * the position the previous call returned, until the text ends. The two kinds of failure must stay
 * distinguishable, a missing blank as a LuaError and an unknown opcode as a plain
 * std::runtime_error.
 */
#include "dravel/lua/RelationSpecSyntax.h"

#include "platform/kits/Diluculum/LuaError.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace RelationSpec;

namespace {

struct cRead
{
    bool fImmediate = false;
    std::vector<cRelationText> fRelations;
};

cRead readAll(const char* spec)
{
    cRead r;
    const char* p = readPrefix(spec, r.fImmediate);
    while (*p != '\0') {
        cRelationText t;
        // The whole spec goes along with the read position, because the error for a missing blank
        // quotes the text from its start.
        p = readRelation(p, spec, t);
        r.fRelations.push_back(t);
    }
    return r;
}

std::vector<uint32_t> operands(const cRelationText& t)
{
    // Only the first fOperandCount entries are copied; the rest of the array does not belong to
    // this relation.
    return {t.fOperand, t.fOperand + t.fOperandCount};
}

} // namespace

TEST(RelationSpecSyntax, AcceptedTexts)
{
    EXPECT_TRUE(readAll("").fRelations.empty());
    const cRead prefixOnly = readAll("I ");
    EXPECT_TRUE(prefixOnly.fImmediate);
    EXPECT_TRUE(prefixOnly.fRelations.empty());

    const cRead two = readAll("c 1 2 m 3 4 5 ");
    ASSERT_EQ(two.fRelations.size(), 2u);
    EXPECT_FALSE(two.fImmediate);
    EXPECT_EQ(two.fRelations[0].fOpcode, 'c');
    EXPECT_THAT(operands(two.fRelations[0]), ::testing::ElementsAre(1u, 2u));
    EXPECT_EQ(two.fRelations[1].fOpcode, 'm');
    EXPECT_THAT(operands(two.fRelations[1]), ::testing::ElementsAre(3u, 4u, 5u));

    // The D marks just the relation it stands before: 'a' is direct, the later 'c' is not. The 'y'
    // takes no operands but still needs its blank.
    const cRead direct = readAll("I Da 1 2 3 y c 1 2 ");
    EXPECT_TRUE(direct.fImmediate);
    ASSERT_EQ(direct.fRelations.size(), 3u);
    EXPECT_TRUE(direct.fRelations[0].fDirect);
    EXPECT_EQ(direct.fRelations[1].fOpcode, 'y');
    EXPECT_EQ(direct.fRelations[1].fOperandCount, 0);
    EXPECT_FALSE(direct.fRelations[2].fDirect);
}

TEST(RelationSpecSyntax, OperandDigits)
{
    struct
    {
        // Each character shifts the value by four bits and adds its digit: a tab gives 2, so "\t1"
        // is 2 * 16 + 1 = 0x21. With nine digits the first is shifted out of the 32 bits.
        const char* spec;
        uint32_t value;
    } cases[] = {
        {"q 0 0 8000 ", 0x8000u},
        {"q 0 0 FFFFFFFF ", 0xFFFFFFFFu},
        {"q 0 0 ffe80000 ", 0xFFE80000u},
        {"q 0 0 123456789 ", 0x23456789u}, // only the last eight digits count
        {"q 0 0 G ", 0x0u},                // (71 + 9) mod 16
        {"q 0 0 \t1 ", 0x21u},             // a tab is the digit (9 + 9) mod 16
        {"q 0 0 z ", 0x3u},                // (122 + 9) mod 16
    };
    for (const auto& c : cases) {
        const cRead r = readAll(c.spec);
        ASSERT_EQ(r.fRelations.size(), 1u) << c.spec;
        EXPECT_EQ(r.fRelations[0].fOperand[2], c.value) << c.spec;
    }
    // Two blanks make an empty operand of value 0.
    const cRead empty = readAll("c 1  ");
    EXPECT_THAT(operands(empty.fRelations[0]), ::testing::ElementsAre(1u, 0u));
}

TEST(RelationSpecSyntax, FixedPointConstants)
{
    EXPECT_EQ(fixedToFloat(0x10000u), 1.0f);
    EXPECT_EQ(fixedToFloat(0x8000u), 0.5f);
    EXPECT_EQ(fixedToFloat(0x180000u), 24.0f);
    EXPECT_EQ(fixedToFloat(0xFFFF0000u), -1.0f);
    // The value is a signed number of 1/65536 units: 0xFFE80000 is -0x180000, or -1572864 / 65536
    // = -24. Read as unsigned it would become a large positive number.
    EXPECT_EQ(fixedToFloat(0xFFE80000u), -24.0f);
}

TEST(RelationSpecSyntax, OperandCountsOfEveryOpcode)
{
    const std::string opcodes = "cCSUstklqKamnopAXMbfFNOy";
    // Counts pair with the opcodes by position, so a new opcode needs an entry at the same place
    // in both. The 0 of 'y' is a valid count, unlike the -1 that marks an unknown character.
    const int counts[] = {2, 4, 2, 2, 2, 2, 2, 2, 3, 6, 3, 3, 3, 3, 3, 3, 3, 7, 4, 7, 7, 6, 6, 0};
    for (size_t i = 0; i < opcodes.size(); ++i)
        EXPECT_EQ(operandCount(opcodes[i]), counts[i]) << opcodes[i];
    for (int c = 0; c < 256; ++c) {
        if (opcodes.find(static_cast<char>(c)) == std::string::npos || c == 0) {
            EXPECT_EQ(operandCount(c), -1) << c;
        }
    }
}

TEST(RelationSpecSyntax, RejectedTexts)
{
    // The missing blank: the message names the check's place in the source, then the whole spec.
    const char* missingBlank[] = {"I", "Ic 1 2 ", "c 1 2", "c1 2 ", "y", "c 1 2 m 3 4 5", "Dc"};
    for (const char* spec : missingBlank) {
        try {
            readAll(spec);
            ADD_FAILURE() << spec;
        } catch (const Diluculum::LuaError& e) {
            // The line number is left open, so moving code within the reader does not break the
            // test.
            EXPECT_THAT(e.what(), ::testing::MatchesRegex("Expected space at RelationSpecSyntax\\.cpp:[0-9]+, spec=.*"))
                << spec;
            EXPECT_THAT(e.what(), ::testing::EndsWith(std::string(", spec=") + spec));
        }
    }

    struct
    {
        const char* spec;
        // The message quotes what follows the refused character. In "c 1  2 " the double blank
        // already supplies the second operand, so '2' is read as an opcode and only a blank
        // remains.
        const char* message;
    } noOpcode[] = {
        {"c 1  2 ", "No such operand relationSpecUpdated, spec= "},
        {"x 1 2 ", "No such operand relationSpecUpdated, spec= 1 2 "},
        {"DD ", "No such operand relationSpecUpdated, spec= "},
        {"D", "No such operand relationSpecUpdated, spec="},
        {" c 1 2 ", "No such operand relationSpecUpdated, spec=c 1 2 "},
        {"I I ", "No such operand relationSpecUpdated, spec= "},
    };
    for (const auto& c : noOpcode) {
        try {
            readAll(c.spec);
            ADD_FAILURE() << c.spec;
        } catch (const Diluculum::LuaError& e) {
            // This handler stands first so that a LuaError is reported as the wrong kind of
            // failure and never compared as a std::runtime_error.
            ADD_FAILURE() << c.spec << ": " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.spec;
        }
    }
}
