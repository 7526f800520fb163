// Write errors of the log file are ignored: tracing goes on, no alert is shown.
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class cFailingPresenter : public QIM::iAlertPresenter
{
public:
    // Exit status 3 tells the parent that an alert was shown.
    eAnswer present(const std::string&, const std::string&) override { _exit(3); }
};

int gHookLines = 0;
void countLines(const char*, void*)
{
    ++gHookLines;
}

TEST(TraceWriteErrors, FileSizeLimitIsIgnored)
{
    DravelTest::cTempDir dir;
    const std::string path = dir.str() + "/Limited Log.txt";
    // The size limit and the ignored signal hold for a whole process, so a child takes them on and
    // the test process keeps its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes beyond the limit fail with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        QIM::setAlertPresenter(std::make_shared<cFailingPresenter>());
        // Traced before the hook is set, so that the start message is not counted and the hook
        // gets just the 200 lines of the loop.
        QIM::trace(QIM::ERROR, "%s", "start message first");
        QIM::setTraceHook(countLines, nullptr);
        QIM::setLogPath(path);
        // 200 lines of at least 102 characters make over 20000 bytes, so the limit of 4096 is
        // passed early in the loop.
        const std::string filler(100, 'w');
        for (int i = 0; i < 200; ++i)
            QIM::trace(QIM::ERROR, "%d %s", i, filler.c_str());
        // _exit runs no destructors, so the child leaves the folder to the parent, which still
        // reads the file size.
        _exit(gHookLines == 200 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(std::filesystem::file_size(path), 0u);
    EXPECT_LE(std::filesystem::file_size(path), 4096u);
}

} // namespace
