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
    double GetPitchFactor() override { return fFactor; }
    void SetPitchFactor(double factor) override { fFactor = factor; }
    bool GetAltByVelocity(int, bool, float&, iSampleDataLayer*&) override { return false; }
    const std::vector<float>& GetStackValues() override { return fStackValues; }
    double fFactor = 1.0;
    std::vector<float> fStackValues;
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
