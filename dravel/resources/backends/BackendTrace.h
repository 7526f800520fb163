#pragma once
// The verbose-only DEBUG scope that every back-end operation opens with its signature text.

#include "platform/common/LogUtils.h"

#define QIM_BACKEND_TRACE(signature)                                                                                   \
    QIM::cScopeTrace backendScope_(gLogUtilsTraceVerbose, QIM::DEBUG);                                                 \
    backendScope_("%s", signature)
