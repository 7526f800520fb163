/*
 * Publishes the progress of a job made of items and passes through parameters bound to a model
 * store, under names that start with a given prefix. A report writes the item and pass positions
 * first, because that also fits their ranges to the current counts, and the combined value is then
 * computed from those ranges.
 */
#include "dravel/DravelGUI/ProgressHandler.h"

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cMetaData.h"

namespace Model {

// checkStop is kept as a plain pointer and used without a null check, so it must be valid for as
// long as progress is reported.
cProgressHandler::cProgressHandler(const std::shared_ptr<iStore>& store, const std::string& prefix,
                                   const std::shared_ptr<iObserverHandle>& handle, iCheckStop* checkStop)
    : fStore(store), fCheckStop(checkStop)
{
    fItemProgress.init(store, (prefix + "ItemProgress").c_str(), -1, handle, "", false, true);
    fProgress.init(store, (prefix + "Progress").c_str(), -1, handle, "", false, true);
    fPassProgress.init(store, (prefix + "PassProgress").c_str(), -1, handle, "", false, true);
    fCombinedProgress.init(store, (prefix + "CombinedProgress").c_str(), -1, handle, "", false, true);
    fItemDescription.init(store, getOrCreateStringObject(store, (prefix + "ItemDescription").c_str(), "", true));
    fPassDescription.init(store, getOrCreateStringObject(store, (prefix + "PassDescription").c_str(), "", true));
}

float cProgressHandler::positionOf(cFloatParam& param, float index, float count)
{
    // A NaN maximum compares unequal too, so a broken range is rewritten.
    if (!(param.metaData().fScale.fMax == count)) {
        // The count becomes the range's maximum. The change is flagged before the scale is read
        // again below, since the division relies on the new range.
        const std::string spec = metaSpec(0.0f, Linear, 0.0f, count, 0.5f);
        fStore->setData(childNameToId(fStore, param.id(), "meta", true, 1), spec.c_str(), -1);
        param.flagMetaAsChanged();
    }
    const cScaleTypeData& scale = param.metaData().fScale;
    return (index - scale.fMin) / (scale.fMax - scale.fMin);
}

void cProgressHandler::reportProgress(int64_t itemIndex, int64_t itemCount, const std::string& itemDescription,
                                      int passIndex, int passCount, float itemProgress,
                                      const std::string& passDescription)
{
    const float item = static_cast<float>(itemIndex);
    const float pass = static_cast<float>(passIndex);
    fItemProgress = itemProgress;
    fProgress = positionOf(fProgress, item, static_cast<float>(itemCount));
    fPassProgress = positionOf(fPassProgress, pass, static_cast<float>(passCount));
    const cScaleTypeData& items = fProgress.metaData().fScale;
    // Item 2 of 4 at half progress gives 2.5 / 4 = 0.625 of the pass; in pass 1 of 2 the combined
    // value is 1.625 / 2 = 0.8125.
    const float withinPass = (item + itemProgress - items.fMin) / (items.fMax - items.fMin);
    const cScaleTypeData& passes = fPassProgress.metaData().fScale;
    fCombinedProgress = (withinPass + pass - passes.fMin) / (passes.fMax - passes.fMin);
    fItemDescription = itemDescription.c_str();
    fPassDescription = passDescription.c_str();
    // Checked last, so this report's values are already written when the job is stopped here.
    fCheckStop->checkAndStop();
}

void cProgressHandler::checkForStop()
{
    fCheckStop->checkAndStop();
}

} // namespace Model
