#pragma once
// The exception guard of the window's boundaries (construction steps, teardown, and later the idle pass and the
// host events): what the guarded body throws is shown to the user and swallowed, so the caller goes on.

#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <exception>
#include <new>
#include <string>

// Shows the text of a caught exception.
inline void showWindowException(const std::string& text)
{
    QIM::alert(text.c_str());
}

// Runs body. std::bad_alloc shows the out-of-memory general message + exceptionText + the exception's text,
// another std::exception the same with the serious-error general message, anything else the serious-error general
// message + unknownText. True when body returned normally.
template <typename tBody>
bool runWindowGuarded(const std::string& exceptionText, const std::string& unknownText, tBody&& body)
{
    try {
        body();
        return true;
    } catch (const std::bad_alloc& e) {
        showWindowException(QIM::getGeneralErrorMessage(true) + exceptionText + e.what());
    } catch (const std::exception& e) {
        showWindowException(QIM::getGeneralErrorMessage(false) + exceptionText + e.what());
    } catch (...) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + unknownText).c_str());
    }
    return false;
}
