#include "helpertool/HelperToolLog.h"

#include <syslog.h>

namespace HelperTool {

tLogSink syslogSink(bool alsoToStandardError)
{
    if (alsoToStandardError)
        openlog(nullptr, LOG_PERROR, LOG_USER);
    return [](int priority, const std::string& text) { syslog(priority, "%s", text.c_str()); };
}

} // namespace HelperTool
