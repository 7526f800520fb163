#include "platform/common/LogUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;
void collect(const char* line, void*)
{
    gLines.emplace_back(line);
}

TEST(LogUtils, TracedThrowOfStdException)
{
    QIM::trace(QIM::ERROR, "%s", "before");
    QIM::setTraceHook(collect, nullptr);
    gLines.clear();
    EXPECT_THROW(QIM_THROW(std::runtime_error("boom")), std::runtime_error);
    QIM::setTraceHook(nullptr, nullptr);
    ASSERT_FALSE(gLines.empty());
    EXPECT_NE(gLines.front().find("[ERROR]  Exception std::runtime_error(\"boom\") thrown at "), std::string::npos)
        << gLines.front();
    EXPECT_NE(gLines.back().find("[ERROR]  boom\r\n"), std::string::npos) << gLines.back();
}

TEST(LogUtils, TracedThrowOfOtherObject)
{
    try {
        QIM_THROW(42);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error - must throw a std::exception derived object");
    }
}

int literalZero()
{
    QIM::trace(QIM::INFO, "count %d", 0);
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        return 1;
    QIM_THROW(std::logic_error("x"));
}

TEST(LogUtils, LiteralZeroArgumentAndSwitches)
{
    EXPECT_THROW(literalZero(), std::logic_error);
    QIM::infoTracing(true);
    EXPECT_EQ(literalZero(), 1);
    QIM::infoTracing(false);
}

} // namespace
