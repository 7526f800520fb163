// Lines written before the log path is known wait in the pre-path buffer and open the log file.
#include "platform/common/LogUtils.h"
#include "tests/support/FileContent.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using tTexts = std::vector<std::string>;

// What follows the level part of each CR LF line of the file.
tTexts fileTexts(const std::string& path)
{
    tTexts texts;
    std::string all = DravelTest::fileContent(path);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "unterminated line";
        if (end == std::string::npos)
            break;
        std::string line = all.substr(start, end - start);
        size_t level = line.find("][");
        texts.push_back(line.substr(line.find(']', level + 2) + 1));
        start = end + 2;
    }
    return texts;
}

TEST(TracePrePath, BufferedLinesOpenTheLogFile)
{
    DravelTest::cTempDir dir;
    QIM::trace(QIM::ERROR, "%s", "early one");
    QIM::trace(QIM::ERROR, "%s", "early\r\ntwo");

    // The folder of the log file is created, private to the user.
    const std::string first = dir.str() + "/Logs/Tandrel Standalone Log.txt";
    QIM::infoTracing(true);
    QIM::setLogPath(first);
    QIM::infoTracing(false);
    QIM::trace(QIM::ERROR, "%s", "after");

    tTexts texts = fileTexts(first);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].rfind("  Built on ", 0), 0u) << texts[0];
    texts.erase(texts.begin());
    EXPECT_EQ(texts, (tTexts{"  Linux", " early one", " early", " two", "  setLogPath " + first,
                             "  test trace scope directly %s", "  {", "   test trace directly %s", "  }", " after"}));
    struct stat info
    {};
    ASSERT_EQ(stat((dir.str() + "/Logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Cleared, the facility buffers again; the next path gets the buffered lines, the old file keeps its own.
    QIM::clearLogPath();
    QIM::trace(QIM::ERROR, "%s", "buffered again");
    const std::string second = dir.str() + "/Logs/Second Log.txt";
    QIM::setLogPath(second);
    EXPECT_FALSE(std::ifstream(second).good()) << "the file opens with the first line, not in setLogPath";
    QIM::trace(QIM::ERROR, "%s", "second file");
    EXPECT_EQ(fileTexts(second), (tTexts{" buffered again", " second file"}));
    EXPECT_EQ(fileTexts(first).back(), " after");

    // A path given again adds to its file: a log is never cut short.
    const tTexts before = fileTexts(first);
    QIM::setLogPath(first);
    QIM::trace(QIM::ERROR, "%s", "fresh");
    tTexts expected = before;
    expected.push_back(" fresh");
    EXPECT_EQ(fileTexts(first), expected);
    QIM::clearLogPath();
}

} // namespace
