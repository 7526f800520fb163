/*
 * Checks that the exceptions derived from xZVException write their text to the trace at error
 * level on construction, keep it for what(), and can be caught as the base type.
 */
#include "platform/common/ZVExceptions.h"

#include "tests/support/TraceCapture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(ZVExceptions, ConstructionTracesTheTextAtErrorEvenWithoutAThrow)
{
    DravelTest::cTraceCapture capture;
    const xZVFormatException format(std::string("Invalid stack file"));
    const xZVEOFException eof("past the end");
    EXPECT_STREQ(format.what(), "Invalid stack file");
    EXPECT_STREQ(eof.what(), "past the end");
    const std::vector<std::string> lines = capture.linesContaining("Exception");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[ERROR] Exception: Invalid stack file\r\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[ERROR] Exception: past the end\r\n"), std::string::npos) << lines[1];

    // what() must give the same text through a base reference, which is how a handler for
    // xZVException reads it.
    const xZVException& base = format;
    EXPECT_STREQ(base.what(), "Invalid stack file");
    EXPECT_THROW(throw xZVEOFException("x"), xZVException);
}
