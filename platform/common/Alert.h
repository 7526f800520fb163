#pragma once
// Telling the user that something went wrong: one modal box at a time with OK and "Cancel", where "Cancel"
// silences the alerts of the rest of the run; the modifier-key query; and two handler registries that the
// application and the scripts fill.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace QIM {

class iAlertPresenter; // platform/linux/AlertPresenter.h

enum eKey
{
    kKeyShift = 1,
    kKeyControl = 2,
    kKeyOption = 3,
    kKeyCommand = 4
};

// Traces the message at ERROR and shows it; true when the user chose OK. False when the box was answered
// otherwise, could not be shown, another box is up, or alerts are suppressed.
bool alert(const char* message);
bool alertIsActive();
// Inside a catch block: alerts the general error message (its out-of-memory variant for std::bad_alloc) + prefix +
// " exception: " + the exception's text, or + "unknown exception" for an exception of another type.
void alertCaughtException(const std::string& prefix);
// Inside a catch block: the text alertCaughtException shows, for callers that show it otherwise. With a subject
// (the name of what failed): prefix + " exception: " + subject + "  " + the exception's text, or prefix +
// "unknown exception: " + subject.
std::string caughtExceptionMessage(const std::string& prefix);
std::string caughtExceptionMessage(const std::string& prefix, const std::string& subject);

// Hands message to the alert thread, which shows the queued texts one after the other with alert(), and returns
// at once: for threads that must not wait for the user, such as the rendering thread. done (when set) runs on the
// alert thread once the box is closed or skipped. False when the queue is full: the text is traced at ERROR and
// dropped, and done is not called.
bool postAlert(const std::string& message, std::function<void()> done = {});
// Returns once every text posted before the call has been shown or skipped (an orderly end, a test).
void waitForPostedAlerts();

// The posted alerts of one source (a block): at most one of its texts waits or shows at a time; a later one is
// traced at ERROR and dropped while it does. Any thread may post; the source may go while its text shows.
class cAlertPoster
{
public:
    // True when message was queued.
    bool post(const std::string& message);
    bool isPending() const { return fPending->load(); }

private:
    std::shared_ptr<std::atomic<bool>> fPending = std::make_shared<std::atomic<bool>>(false);
};
void setTitle(const std::string& title);
// Null restores the default, the desktop presenter.
void setAlertPresenter(std::shared_ptr<iAlertPresenter> presenter);

using tAlertFunction = bool (*)(const char* message);
void setAlertFunction(tAlertFunction function);
tAlertFunction getAlertFunction();

using tAssertFunction = void (*)(const char* expression, const char* file, int line, const char* message);
// Sets the calling thread's handler; null removes it.
void setAssertFunction(tAssertFunction function);

bool keyIsDown(eKey key);

} // namespace QIM
