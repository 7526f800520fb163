#include "platform/common/Alert.h"

#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/linux/AlertPresenter.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include <unistd.h>

namespace QIM {

namespace {

std::atomic<bool> gAlertActive{false};
std::atomic<bool> gAlertsSuppressed{false};
std::atomic<tAlertFunction> gAlertFunction{nullptr};

std::mutex& presenterLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
struct cAlertSettings // guarded by presenterLock()
{
    std::string title = "Dravel";
    std::shared_ptr<iAlertPresenter> presenter;
};
cAlertSettings& settings()
{
    static cAlertSettings* s = new cAlertSettings;
    return *s;
}

VemiThreads::Mutex& assertFunctionMapLock()
{
    static VemiThreads::Mutex* m = new VemiThreads::Mutex;
    return *m;
}
std::map<VemiThreads::Thread::Id, tAssertFunction>& assertFunctions() // guarded by assertFunctionMapLock()
{
    static auto* m = new std::map<VemiThreads::Thread::Id, tAssertFunction>;
    return *m;
}

} // namespace

void setAlertPresenter(std::shared_ptr<iAlertPresenter> presenter)
{
    std::lock_guard<std::mutex> lock(presenterLock());
    settings().presenter = std::move(presenter);
}

bool alert(const char* message)
{
    if (gAlertsSuppressed.load())
        return false;
    if (gAlertActive.exchange(true)) {
        trace(ERROR, "MORE THAN ONE ALERT!!!  skipped: %s", message);
        return false;
    }
    trace(ERROR, "%s", message);

    std::string title;
    std::shared_ptr<iAlertPresenter> presenter;
    {
        std::lock_guard<std::mutex> lock(presenterLock());
        title = settings().title;
        presenter = settings().presenter;
    }
    if (!presenter)
        presenter = createDesktopAlertPresenter();

    iAlertPresenter::eAnswer answer = iAlertPresenter::kAnswerNotShown;
    if (presenter) {
        try {
            answer = presenter->present(title, message);
        } catch (...) {
            answer = iAlertPresenter::kAnswerNotShown;
        }
    }
    if (answer == iAlertPresenter::kAnswerNotShown) {
        std::string line = "Alert not shown (no display): " + std::string(message) + "\n";
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    } else if (answer != iAlertPresenter::kAnswerOk) {
        gAlertsSuppressed.store(true);
    }
    gAlertActive.store(false);
    return answer == iAlertPresenter::kAnswerOk;
}

bool alertIsActive()
{
    return gAlertActive.load();
}

void setTitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(presenterLock());
    settings().title = title;
}

void setAlertFunction(tAlertFunction function)
{
    gAlertFunction.store(function);
}

tAlertFunction getAlertFunction()
{
    return gAlertFunction.load();
}

void setAssertFunction(tAssertFunction function)
{
    VemiThreads::MutexLock lock(assertFunctionMapLock());
    VemiThreads::Thread::Id id = VemiThreads::Thread::getCurrentId();
    if (function != nullptr)
        assertFunctions()[id] = function;
    else
        assertFunctions().erase(id);
}

} // namespace QIM
