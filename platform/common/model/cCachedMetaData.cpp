#include "platform/common/model/cCachedMetaData.h"

#include "platform/common/LogUtils.h"

namespace Model {

void cCachedMetaData::updateCachedMetaData()
{
    if (!fStore)
        return;
    char text[512];
    const int n = fStore->copyData(fMetaId, text, sizeof text - 1);
    text[n] = '\0';
    // Parameters re-parse on the rendering thread: the name is looked up only for a line that is written.
    const bool monitored = fStore->isMonitored(fMetaId);
    QIM::cScopeTrace scope(monitored, QIM::DEBUG);
    const char* name = monitored && (gLogUtilsTraceInfo || gLogUtilsTraceVerbose) ? fStore->getName(fMetaId) : nullptr;
    scope("cCachedMetaData: meta spec updated: %s: %s", name ? name : "", text);
    parseMetaSpec(text, &fData, fWithTexts);
}

} // namespace Model
