#pragma once
// The trace lines the download streams share: "<signature> abort" under info or verbose tracing, and the byte
// counts under verbose tracing.

#include "platform/common/LogUtils.h"

namespace DownloadTrace {

inline void abort(const char* signature)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "%s abort", signature);
}

// "<label>\t<value>".
inline void debug(const char* label, long long value)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s\t%d", label, static_cast<int>(value));
}

} // namespace DownloadTrace
