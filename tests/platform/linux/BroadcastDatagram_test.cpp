// The bus datagram: what the decoder takes and what it refuses, with the reason.
#include "platform/linux/BroadcastDatagram.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using QIM::cBroadcastDatagram;

std::string withHeader(char kind, const std::string& text)
{
    return std::string("QBC1") + kind + text;
}

TEST(BroadcastDatagram, DecodesOrSaysWhyNot)
{
    const std::string longest(QIM::kBroadcastDatagramMax - 5, 'x');
    struct cCase
    {
        const char* name;
        std::string bytes;
        std::string refusal; // empty: accepted
        cBroadcastDatagram::eKind kind = cBroadcastDatagram::kMessage;
        std::string text;
    };
    const cCase cases[] = {
        {"message", withHeader('M', "hello"), "", cBroadcastDatagram::kMessage, "hello"},
        {"launch", withHeader('L', "app qim://x"), "", cBroadcastDatagram::kLaunch, "app qim://x"},
        {"empty text", withHeader('M', ""), "", cBroadcastDatagram::kMessage, ""},
        {"multi-byte text", withHeader('M', "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"), "", cBroadcastDatagram::kMessage,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"largest", withHeader('M', longest), "", cBroadcastDatagram::kMessage, longest},
        {"one byte over", withHeader('M', longest + "x"), "oversized (65537 bytes)"},
        {"nothing", "", "no bus mark"},
        {"mark only", "QBC1", "no bus mark"},
        {"other mark", "QBC2Mhello", "no bus mark"},
        {"unknown kind", withHeader('X', "hello"), "unknown kind 88"},
        {"NUL inside", withHeader('M', std::string("a\0b", 3)), "text not UTF-8 at byte 1"},
        {"overlong NUL", withHeader('M', "ab\xC0\x80"), "text not UTF-8 at byte 2"},
        {"overlong three bytes", withHeader('M', "\xE0\x80\xAF"), "text not UTF-8 at byte 0"},
        {"surrogate", withHeader('M', "\xED\xA0\x80"), "text not UTF-8 at byte 0"},
        {"above U+10FFFF", withHeader('M', "\xF4\x90\x80\x80"), "text not UTF-8 at byte 0"},
        {"cut sequence", withHeader('M', "ok\xE2\x82"), "text not UTF-8 at byte 2"},
        {"stray continuation", withHeader('M', "\x80"), "text not UTF-8 at byte 0"},
        {"bad third byte", withHeader('M', "\xE2\x82\x41"), "text not UTF-8 at byte 0"},
    };
    for (const cCase& c : cases) {
        cBroadcastDatagram out;
        out.text = "untouched";
        EXPECT_EQ(QIM::decodeBroadcastDatagram(c.bytes.data(), c.bytes.size(), out), c.refusal) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(out.kind, c.kind) << c.name;
            EXPECT_EQ(out.text, c.text) << c.name;
        } else {
            EXPECT_EQ(out.text, "untouched") << c.name;
        }
    }
}

TEST(BroadcastDatagram, EncodesWhatFitsAndDecodesItBack)
{
    for (const std::string& text :
         {std::string(), std::string("one two"), std::string(QIM::kBroadcastDatagramMax - 5, 'y')}) {
        const std::string bytes = QIM::encodeBroadcastDatagram(cBroadcastDatagram::kLaunch, text);
        cBroadcastDatagram out;
        ASSERT_EQ(QIM::decodeBroadcastDatagram(bytes.data(), bytes.size(), out), "");
        EXPECT_EQ(out.kind, cBroadcastDatagram::kLaunch);
        EXPECT_EQ(out.text, text);
    }
    EXPECT_EQ(
        QIM::encodeBroadcastDatagram(cBroadcastDatagram::kMessage, std::string(QIM::kBroadcastDatagramMax - 4, 'y')),
        "");
}

} // namespace
