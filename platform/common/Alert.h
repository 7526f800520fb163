#pragma once
// Telling the user that something went wrong: one modal box at a time with OK and "Cancel", where "Cancel"
// silences the alerts of the rest of the run; the modifier-key query; and two handler registries that the
// application and the scripts fill.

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
