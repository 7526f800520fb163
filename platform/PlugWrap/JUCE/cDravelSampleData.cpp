#include "platform/PlugWrap/JUCE/cDravelSampleData.h"

#include "platform/common/LogUtils.h"
#include "platform/kits/registered/Registered.h"

#include <stdexcept>

namespace {

QIM::cRegistered<iDravelSampleLoader> gSampleLoader;

} // namespace

void setDravelSampleLoader(std::shared_ptr<iDravelSampleLoader> loader)
{
    gSampleLoader.set(std::move(loader));
}

std::shared_ptr<iDravelSampleLoader> getDravelSampleLoader()
{
    std::shared_ptr<iDravelSampleLoader> loader = gSampleLoader.get();
    if (!loader)
        QIM_THROW(std::runtime_error("no sample loader registered"));
    return loader;
}
