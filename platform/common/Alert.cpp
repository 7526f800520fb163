#include "platform/common/Alert.h"

#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/linux/AlertPresenter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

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

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07u;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// The dialog takes UTF-8 only; other bytes are shown as hexadecimal.
std::string displayableText(const char* message)
{
    std::string text = message;
    if (isValidUtf8(text))
        return text;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    size_t n = std::min<size_t>(text.size(), 1024);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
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
            answer = presenter->present(title, displayableText(message));
        } catch (...) {
            answer = iAlertPresenter::kAnswerNotShown;
        }
    }
    if (answer != iAlertPresenter::kAnswerOk && answer != iAlertPresenter::kAnswerNotShown) {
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
