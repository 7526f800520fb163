#pragma once
// Progress of native work published as model values under a prefix the script chose: the current item's
// fraction, the item and pass positions (ranged by their counts through the values' meta specs), the combined
// progress and the two descriptions. Every report also asks the stop checker whether the work must end.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cFloatWrap.h"
#include "platform/common/model/iCheckStop.h"
#include "platform/common/model/iProgress.h"

#include <memory>
#include <string>

namespace Model {

// A local object of the proc doing the work; used on that proc's thread only.
class cProgressHandler : public iProgress
{
public:
    // Values that exist already keep their contents. checkStop is not owned and must outlive the handler.
    cProgressHandler(const std::shared_ptr<iStore>& store, const std::string& prefix,
                     const std::shared_ptr<iObserverHandle>& handle, iCheckStop* checkStop);

    void reportProgress(int64_t itemIndex, int64_t itemCount, const std::string& itemDescription, int passIndex,
                        int passCount, float itemProgress, const std::string& passDescription) override;
    void checkForStop() override;

private:
    // Re-ranges param to 0 .. count when its maximum differs, and returns index on its linear scale.
    float positionOf(cFloatParam& param, float index, float count);

    std::shared_ptr<iStore> fStore;
    cFloatParam fItemProgress;
    cFloatParam fProgress;
    cFloatParam fPassProgress;
    cFloatParam fCombinedProgress;
    cStringWrap fPassDescription;
    cStringWrap fItemDescription;
    iCheckStop* fCheckStop = nullptr;
};

} // namespace Model
