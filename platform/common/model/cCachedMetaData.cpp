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
    QIM::cScopeTrace scope(fStore->isMonitored(fMetaId), QIM::DEBUG);
    const char* name = fStore->getName(fMetaId);
    scope("cCachedMetaData: meta spec updated: %s: %s", name ? name : "", text);
    parseMetaSpec(text, &fData, fWithTexts);
}

} // namespace Model
