// A log file that cannot be created is reported once, by an alert shown after the trace lock is released.
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TraceCapture.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records the boxes; while a box is up, another thread must be able to trace.
class cRecordingPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string& title, const std::string& message) override
    {
        messages.push_back(message);
        auto traced = std::make_shared<std::promise<void>>();
        std::future<void> done = traced->get_future();
        std::thread([traced] {
            QIM::trace(QIM::ERROR, "%s", "other thread");
            traced->set_value();
        }).detach();
        otherThreadTraced = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return kAnswerOk;
    }
    std::vector<std::string> messages;
    bool otherThreadTraced = false;
};

TEST(TraceLogFileFailure, ReportedOnceOutsideTheLock)
{
    auto presenter = std::make_shared<cRecordingPresenter>();
    QIM::setAlertPresenter(presenter);
    DravelTest::cTempDir dir;
    std::ofstream(dir / "file") << "a regular file";
    const std::string path = dir.str() + "/file/sub/Tandrel Log.txt";

    DravelTest::cTraceCapture capture;
    QIM::trace(QIM::ERROR, "%s", "buffered");
    QIM::setLogPath(path);
    QIM::trace(QIM::ERROR, "%s", "one");
    QIM::trace(QIM::ERROR, "%s", "two");

    const std::string expected = "Failed to create log file: " + std::to_string(ENOTDIR) + "\nPath: " + path +
                                 "Create log file dir: " + std::to_string(ENOTDIR) + "\n";
    ASSERT_EQ(presenter->messages, std::vector<std::string>{expected});
    EXPECT_TRUE(presenter->otherThreadTraced) << "the alert was shown while the trace lock was held";

    // Never again in this run, whatever the path; lines still reach the hook.
    const std::string good = dir.str() + "/Good Log.txt";
    QIM::setLogPath(good);
    QIM::trace(QIM::ERROR, "%s", "three");
    EXPECT_EQ(presenter->messages.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(good));

    std::vector<std::string> texts = capture.texts();
    for (const char* text : {" one", " two", " three", " other thread"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    // The alert traces its text at ERROR, split at its line breaks.
    EXPECT_NE(std::find(texts.begin(), texts.end(), " Failed to create log file: " + std::to_string(ENOTDIR)),
              texts.end());
    QIM::clearLogPath();
    QIM::setAlertPresenter(nullptr);
}

} // namespace
