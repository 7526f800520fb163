#pragma once
// The groove-variation models of one window, by (full encoder path, full decoder path, label), made on first use and
// kept until the window goes. The window's proc state holds it behind its own mutex (cAudioProcsState).

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace QIM {
class cBeatVariants;
} // namespace QIM

class cBeatVariantsCache
{
public:
    using tKey = std::tuple<std::string, std::string, std::string>;

    cBeatVariantsCache();
    ~cBeatVariantsCache();
    cBeatVariantsCache(const cBeatVariantsCache&) = delete;
    cBeatVariantsCache& operator=(const cBeatVariantsCache&) = delete;

    // The model of key; a new key reads both files (flat) of the domain and builds the model, encoder first. A
    // failure to read or build caches nothing, so the next call tries again.
    QIM::cBeatVariants& getBeatVariantModel(const tKey& key, const std::string& domain, const std::string& encoderPath,
                                            const std::string& decoderPath);
    size_t size() const { return fBeatVariantsCache.size(); }

private:
    std::map<tKey, std::unique_ptr<QIM::cBeatVariants>> fBeatVariantsCache;
};
