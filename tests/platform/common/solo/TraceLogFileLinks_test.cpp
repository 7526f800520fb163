// The log file is added to, never cut short, and a link in its place is never followed: the root helper copy
// writes its log into a folder the asking user named. A refused log file is reported once per process, hence
// an executable of its own.
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/FileContent.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class cRecordingPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string& message) override
    {
        messages.push_back(message);
        return kAnswerOk;
    }
    std::vector<std::string> messages;
};

TEST(TraceLogFileLinks, AddsToAnExistingLogAndNeverFollowsALink)
{
    auto presenter = std::make_shared<cRecordingPresenter>();
    QIM::setAlertPresenter(presenter);
    DravelTest::cTempDir dir;

    const std::filesystem::path log = dir / "Tandrel Log.txt";
    std::ofstream(log) << "earlier copy\n";
    QIM::setLogPath(log.string());
    QIM::trace(QIM::ERROR, "%s", "later copy");
    QIM::clearLogPath();
    const std::string written = DravelTest::fileContent(log);
    EXPECT_EQ(written.rfind("earlier copy\n", 0), 0u) << written;
    EXPECT_NE(written.find("later copy"), std::string::npos) << written;

    const std::filesystem::path victim = dir / "root only";
    std::ofstream(victim) << "keep\n";
    const std::filesystem::path planted = dir / "Planted Log.txt";
    std::filesystem::create_symlink(victim, planted);
    QIM::setLogPath(planted.string());
    QIM::trace(QIM::ERROR, "%s", "not through the link");
    QIM::clearLogPath();
    EXPECT_EQ(DravelTest::fileContent(victim), "keep\n");
    EXPECT_EQ(presenter->messages, std::vector<std::string>{"Failed to create log file: " + std::to_string(ELOOP) +
                                                            "\nPath: " + planted.string() +
                                                            "Create log file dir: " + std::to_string(EEXIST) + "\n"});
    QIM::setAlertPresenter(nullptr);
}

} // namespace
