#include "platform/common/model/cCachedMetaData.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"

#include <string>

namespace Model {

void cCachedMetaData::updateCachedMetaData()
{
    if (!fStore || fMetaId < 0)
        return;
    char text[512];
    const int n = fStore->copyData(fMetaId, text, 511);
    text[n > 0 ? n : 0] = '\0';
    QIM::cScopeTrace scope(fStore->isMonitored(fMetaId), QIM::DEBUG);
    scope("cCachedMetaData: meta spec updated: %s: %s", fStore->getName(fMetaId), text);
    parseMetaSpec(text, &fData, fWithTexts);
}

bool getMetaData(const std::shared_ptr<iStore>& store, int id, cMetaData& out)
{
    const int metaId = childNameToId(store, id, "meta", false, 0);
    if (metaId == -1)
        return false;
    std::string text;
    store->getString(metaId, text);
    parseMetaSpec(text.c_str(), &out, true);
    return true;
}

} // namespace Model
