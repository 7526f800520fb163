#include "platform/common/Alert.h"

#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/VemiThreads.h"
#include "platform/kits/registered/RegisteredFactory.h"
#include "platform/linux/AlertPresenter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace QIM {

namespace {

std::atomic<bool> gAlertActive{false};
std::atomic<bool> gAlertsSuppressed{false};
cRegisteredHook<tAlertFunction> gAlertFunction;

std::mutex& titleLock()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::string& alertTitle() // guarded by titleLock()
{
    static std::string* s = new std::string("Dravel");
    return *s;
}
// Never destroyed, as the title: an alert may come from a thread still running at exit.
cRegistered<iAlertPresenter>& alertPresenter()
{
    static auto* s = new cRegistered<iAlertPresenter>(&createDesktopAlertPresenter);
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
    std::vector<uint64_t> units(text.size());
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    uint64_t* target = units.data();
    return ConvertUTF8toUTF32(source, source + text.size(), target, units.data() + units.size(), kStrictConversion) ==
           kConversionOK;
}

// The dialog takes UTF-8 only: broken sequences are percent-escaped, and should that still not do, the bytes are
// shown as hexadecimal.
std::string displayableText(const char* message)
{
    std::string text = message;
    if (isValidUtf8(text))
        return text;
    std::string repaired = makeValidUTF8(text.data(), static_cast<int>(text.size()));
    if (isValidUtf8(repaired))
        return repaired;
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
    alertPresenter().set(std::move(presenter));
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

    std::string shownTitle;
    {
        std::lock_guard<std::mutex> lock(titleLock());
        shownTitle = alertTitle();
    }
    iAlertPresenter::eAnswer answer = iAlertPresenter::kAnswerNotShown;
    try {
        answer = alertPresenter().get()->present(shownTitle, displayableText(message));
    } catch (...) {
        answer = iAlertPresenter::kAnswerNotShown;
    }
    if (answer != iAlertPresenter::kAnswerOk && answer != iAlertPresenter::kAnswerNotShown) {
        gAlertsSuppressed.store(true);
    }
    gAlertActive.store(false);
    return answer == iAlertPresenter::kAnswerOk;
}

void alertCaughtException(const std::string& prefix)
{
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        alert((getGeneralErrorMessage(true) + prefix + " exception: " + e.what()).c_str());
    } catch (const std::exception& e) {
        alert((getGeneralErrorMessage(false) + prefix + " exception: " + e.what()).c_str());
    } catch (...) {
        alert((getGeneralErrorMessage(false) + prefix + "unknown exception").c_str());
    }
}

bool alertIsActive()
{
    return gAlertActive.load();
}

void setTitle(const std::string& title)
{
    std::lock_guard<std::mutex> lock(titleLock());
    alertTitle() = title;
}

void setAlertFunction(tAlertFunction function)
{
    gAlertFunction.set(function);
}

tAlertFunction getAlertFunction()
{
    return gAlertFunction.get();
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
