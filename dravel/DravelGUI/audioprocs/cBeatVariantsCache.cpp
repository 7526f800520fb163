#include "dravel/DravelGUI/audioprocs/cBeatVariantsCache.h"

#include "dravel/DravelSoundAnalysis/TFLiteUtils.h"
#include "dravel/lua/iDravelGlobals.h"

#include <cstdint>
#include <vector>

namespace {

std::shared_ptr<const std::vector<char>> readBeatModelFile(const std::string& domain, const std::string& path)
{
    std::vector<uint8_t> bytes;
    getDravelGlobals()->getRawResource(domain.c_str(), path.c_str(), true, bytes, true);
    return std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end());
}

} // namespace

cBeatVariantsCache::cBeatVariantsCache() = default;
cBeatVariantsCache::~cBeatVariantsCache() = default;

QIM::cBeatVariants& cBeatVariantsCache::getBeatVariantModel(const tKey& key, const std::string& domain,
                                                            const std::string& encoderPath,
                                                            const std::string& decoderPath)
{
    const auto found = fBeatVariantsCache.find(key);
    if (found != fBeatVariantsCache.end())
        return *found->second;
    auto encoder = readBeatModelFile(domain, encoderPath);
    auto decoder = readBeatModelFile(domain, decoderPath);
    auto model = std::make_unique<QIM::cBeatVariants>(std::move(encoder), std::move(decoder));
    return *fBeatVariantsCache.emplace(key, std::move(model)).first->second;
}
