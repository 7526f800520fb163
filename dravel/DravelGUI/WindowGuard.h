#pragma once
// The exception guard of the window's boundaries (construction steps, teardown, and later the idle pass and the
// host events): what the guarded body throws is shown to the user and swallowed, so the caller goes on.

#include "dravel/DravelGUIUtils/DravelGUIUtils.h"
#include "platform/common/LogUtils.h"

#include <exception>
#include <new>
#include <string>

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
        alertException(QIM::getGeneralErrorMessage(true) + exceptionText + e.what());
    } catch (const std::exception& e) {
        alertException(QIM::getGeneralErrorMessage(false) + exceptionText + e.what());
    } catch (...) {
        alertException(QIM::getGeneralErrorMessage(false) + unknownText);
    }
    return false;
}
