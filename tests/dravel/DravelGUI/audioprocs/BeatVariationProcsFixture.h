#pragma once
// The beat variation procs over identity auto-encoder files (latent size 64) in the "sound" domain: a groove
// table's values come back unchanged, and latent dimension s x 4 + l is lane l's step s (lanes in key order).

#include "dravel/DravelGUI/audioprocs/cAudioProcsState.h"
#include "tests/dravel/DravelGUI/audioprocs/AudioProcsFixture.h"
#include "tests/support/TinyTfliteModel.h"

#include <string>
#include <vector>

namespace DravelTest {

class cBeatVariationProcsTest : public cAudioProcsTest
{
protected:
    static constexpr const char* kDomain = "sound";
    static constexpr const char* kEncoder = "groove_encoder.tflite";
    static constexpr const char* kDecoder = "groove_decoder.tflite";
    static constexpr const char* kMetadata =
        R"({"latent_dim": 64, "name": "groove", "scale": 0.125, "tags": ["a", "b"]})";

    void saveModels(const std::string& metadata = kMetadata)
    {
        TinyTflite::cAutoencoderModels models = TinyTflite::identityAutoencoder();
        if (!metadata.empty())
            appendZip(models.encoder, {{"metadata.json", metadata}});
        fGlobals->saveRawResource(kDomain, kEncoder, true, models.encoder.data(),
                                  static_cast<uint32_t>(models.encoder.size()), false);
        fGlobals->saveRawResource(kDomain, kDecoder, true, models.decoder.data(),
                                  static_cast<uint32_t>(models.decoder.size()), false);
    }
    void removeModels()
    {
        fGlobals->removeResource(kDomain, kEncoder, true);
        fGlobals->removeResource(kDomain, kDecoder, true);
    }

    // Lane l, step s of groove g holds g + (s x 4 + l) / 8 (exact in float).
    static float grooveValue(int g, size_t lane, size_t step)
    {
        return static_cast<float>(g) + (step * 4 + lane) / 8.0f;
    }
    static Diluculum::LuaValueMap grooveLanes(int g, const std::vector<std::string>& names)
    {
        Diluculum::LuaValueMap lanes;
        for (size_t l = 0; l < names.size(); ++l) {
            Diluculum::LuaValueMap steps;
            for (size_t s = 0; s < 16; ++s)
                steps[Diluculum::LuaValue(static_cast<double>(s + 1))] = grooveValue(g, l, s);
            lanes[Diluculum::LuaValue(names[l])] = steps;
        }
        return lanes;
    }
    // "A" with lanes in key order hat, kick, snare, tom; "B" with its own names.
    static Diluculum::LuaValueMap grooveTable()
    {
        Diluculum::LuaValueMap table;
        table[Diluculum::LuaValue("A")] = grooveLanes(1, {"hat", "kick", "snare", "tom"});
        table[Diluculum::LuaValue("B")] = grooveLanes(10, {"b1", "b2", "b3", "b4"});
        return table;
    }
    static Diluculum::LuaValueList modelArguments(Diluculum::LuaValueList rest = {})
    {
        rest.insert(rest.begin(), {kDomain, kEncoder, kDecoder});
        return rest;
    }
    cBeatVariantsCache::tKey key(const std::string& label)
    {
        return {fGlobals->getFullPath(kDomain, kEncoder, true), fGlobals->getFullPath(kDomain, kDecoder, true), label};
    }
};

} // namespace DravelTest
