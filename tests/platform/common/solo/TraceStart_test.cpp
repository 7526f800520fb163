// First use of the facility in a process: the start message and the trace thread numbers.
#include "platform/common/LogUtils.h"
#include "tests/support/TraceCapture.h"

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tTexts = std::vector<std::string>;

std::string threadPart(const std::string& line)
{
    size_t open = line.find(" [");
    return line.substr(open + 1, line.find(']', open) - open);
}

bool isBuildDate(const std::string& text)
{
    // "Mmm dd yyyy", the day padded with a blank.
    if (text.size() != 11 || text[3] != ' ' || text[6] != ' ')
        return false;
    for (size_t i : {0, 1, 2})
        if (!std::isalpha(static_cast<unsigned char>(text[i])))
            return false;
    for (size_t i : {5, 7, 8, 9, 10})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return text[4] == ' ' || std::isdigit(static_cast<unsigned char>(text[4]));
}

TEST(TraceStart, StartMessageAndThreadNumbers)
{
    DravelTest::cTraceCapture capture;
    // An empty message writes nothing of its own, but the pending start message is still written.
    QIM::trace(QIM::ERROR, "%s", "");
    tTexts texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(texts[0].rfind("  Built on ", 0), 0u) << texts[0];
    EXPECT_TRUE(isBuildDate(texts[0].substr(11))) << texts[0];
    EXPECT_EQ(texts[1], "  Linux");
    std::vector<std::string> lines = capture.lines();
    EXPECT_NE(lines[0].find("(0)][INFO]"), std::string::npos) << lines[0];

    capture.clear();
    std::thread([] {
        QIM::setCurrentThreadName("second");
        QIM::trace(QIM::ERROR, "%s", "a");
        QIM::trace(QIM::ERROR, "%s", "b");
    }).join();
    std::thread([] {
        QIM::setCurrentThreadName("third");
        QIM::trace(QIM::ERROR, "%s", "c");
    }).join();
    QIM::trace(QIM::ERROR, "%s", "main again");
    lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(threadPart(lines[0]), "[second(1)]");
    EXPECT_EQ(threadPart(lines[1]), "[second(1)]");
    EXPECT_EQ(threadPart(lines[2]), "[third(2)]");
    EXPECT_EQ(threadPart(lines[3]).substr(threadPart(lines[3]).size() - 4), "(0)]");

    // A new start message precedes the next message of any thread, once.
    capture.clear();
    QIM::setStartTraceMessage("Tandrel 1.2\r\nbuilt today");
    std::thread([] { QIM::trace(QIM::DEBUG, "%s", "first"); }).join();
    QIM::trace(QIM::DEBUG, "%s", "second");
    EXPECT_EQ(capture.texts(), (tTexts{"  Tandrel 1.2", "  built today", " first", " second"}));
}

} // namespace
