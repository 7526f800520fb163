// A full pre-path buffer ends with its marker and drops further lines until a log path is set.
#include "platform/common/LogUtils.h"
#include "tests/support/FileContent.h"
#include "tests/support/TempDir.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(TraceBufferFull, MarkerAndDroppedLines)
{
    DravelTest::cTempDir dir;
    const std::string errPath = dir.str() + "/stderr.txt";
    // The duplicate keeps the real standard error so that it can be put back; after dup2
    // descriptor 2 holds the file open by itself and errFile can be closed.
    int savedErr = dup(STDERR_FILENO);
    int errFile = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(errFile, 0);
    dup2(errFile, STDERR_FILENO);
    close(errFile);

    // A line carries 4 digits, a blank and 1000 fillers, 1005 characters before its prefix; 1100
    // of them make 1105500, more than the 1048576 bytes of the buffer, so it is full before the
    // loop ends.
    const std::string filler(1000, 'f');
    for (int i = 0; i < 1100; ++i)
        QIM::trace(QIM::ERROR, "%04d %s", i, filler.c_str());
    QIM::trace(QIM::ERROR, "%s", "lost line");

    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    EXPECT_NE(DravelTest::fileContent(errPath).find("] lost line\r\n"), std::string::npos)
        << "standard error still gets it";

    const std::string logPath = dir.str() + "/Full Log.txt";
    QIM::setLogPath(logPath);
    QIM::trace(QIM::ERROR, "%s", "after");
    QIM::clearLogPath();

    const std::string log = DravelTest::fileContent(logPath);
    const std::string marker = "\r\nTrace buffer full!!\r\n";
    ASSERT_GT(log.size(), 1048576u);
    // The marker counts towards the limit: it ends exactly at byte 1048576, and what follows was
    // traced after the path was set.
    EXPECT_EQ(log.substr(1048576 - marker.size(), marker.size()), marker);
    EXPECT_EQ(log.find("lost line"), std::string::npos);
    std::string tail = log.substr(1048576);
    EXPECT_EQ(tail.substr(tail.size() - 8), " after\r\n");
    EXPECT_EQ(tail.find("\r\n"), tail.size() - 2) << "one line after the buffer";
    EXPECT_NE(log.find("] 0000 fff"), std::string::npos);
}

} // namespace
