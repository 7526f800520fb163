#include "platform/PlugWrap/JUCE/cDravelSampleData.h"

#include "platform/common/LogUtils.h"

#include <mutex>
#include <stdexcept>

namespace {

std::mutex gSampleLoaderMutex;
std::shared_ptr<iDravelSampleLoader> gSampleLoader; // guarded by gSampleLoaderMutex

} // namespace

void setDravelSampleLoader(std::shared_ptr<iDravelSampleLoader> loader)
{
    std::lock_guard<std::mutex> lock(gSampleLoaderMutex);
    gSampleLoader = std::move(loader);
}

std::shared_ptr<iDravelSampleLoader> getDravelSampleLoader()
{
    std::shared_ptr<iDravelSampleLoader> loader;
    {
        std::lock_guard<std::mutex> lock(gSampleLoaderMutex);
        loader = gSampleLoader;
    }
    if (!loader)
        QIM_THROW(std::runtime_error("no sample loader registered"));
    return loader;
}
