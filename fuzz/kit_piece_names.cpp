// Kit-piece content is downloaded: file names and tuning tables are not trusted. Input: a name, a NUL, then a
// tuning table. Names give an id of six digits and a three-character code or are invalid; a table only ever
// tunes notes 0 to 127; the range fill over any sampled notes fills ascending targets from sampled notes.

#include "dravel/globals/cKitPieceScanners.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

class cCountingSample : public iMultiSample
{
public:
    double GetPitchAdjust() override { return fFactor; }
    void SetPitchAdjust(double factor) override { fFactor = factor; }
    bool GetAltByNormalized(float, iSampleDataLayer*&, float*, float*) override { return false; }
    bool GetAltByVelocity(int, bool, float&, iSampleDataLayer*&) override { return false; }
    bool GetAltByVelocity2(int, int, bool, float, float&, iSampleDataLayer*&) override { return false; }
    void UpdateSampleUsageCount(int, const volatile int*) override {}
    void CalcLoadingProgress(int&, int&, int&, const volatile int*, bool) override {}
    void TouchSamples(eAELoadPriority, int, int, const volatile int*) override {}
    const std::vector<float>& GetChannelGains() override { return fChannelGains; }
    bool HasRmsEnvelope() override { return false; }
    float GetFirstLayerAmpEnvRMSdB() override { return 0.0f; }
    float GetLastLayerAmpEnvRMSdB() override { return 0.0f; }
    double fFactor = 1.0;
    std::vector<float> fChannelGains;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string name = input.substr(0, split);
    const std::string table = split == std::string::npos ? std::string() : input.substr(split + 1);

    int id = -1;
    std::string code;
    if (kitPieceNameParts(name, id, &code) && (id < 0 || id > 999999 || code.size() != 3))
        std::abort();
    if (kitPieceNameParts(name, id, nullptr) && (id < 0 || id > 999999))
        std::abort();

    const auto sample = std::make_shared<cCountingSample>();
    applyTuningTable(table, [&](int note) {
        if (note < 0 || note > 127)
            std::abort();
        return sample;
    });

    std::set<int> notes;
    for (unsigned char c : name)
        notes.insert(c % 140);
    int last = -1;
    for (const auto& [target, source] : rangeFillPlan(notes)) {
        if (target <= last || !notes.count(source) || target > 120 + 45)
            std::abort();
        last = target;
    }
    return 0;
}
