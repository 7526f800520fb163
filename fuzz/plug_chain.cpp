// Effect-chain specs are installed content and their bound values come from scripts. Input: a flags byte (bit 0
// stereo, bits 1-2 the prefix), a 16-bit length and that many bytes of spec text, then steps: a write of any float
// (NaN, infinities, +-1e30 among them) to a model object the chain may be bound to, delivered at once, or a block
// of noise or silence, or a soft reset. The chain is made or refused with its format error (or the store's error
// when its objects or registrations run out); no sanitizer may report; every meter value the owner would store is
// in 0..1; a block returned silent holds only zeros; and where no row gives min or max cells, so that every bound
// value stays in its unit's range, the output is finite.

#include "fuzz/ByteReader.h"
#include "platform/audio/EffectUnits/cAEPlugChain.h"
#include "platform/audio/KDShared/cZVTable.h"
#include "platform/common/ZVExceptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr int kChainFrames = 64;
const std::string kChainMessagePrefix = "Invalid plug-chain file: proc (";

struct cChainFuzzBlock
{
    alignas(16) std::array<float, kChainFrames> fSamples{};
};

[[noreturn]] void chainFail(const char* what, int step)
{
    std::fprintf(stderr, "%s (step %d)\n", what, step);
    std::abort();
}

float chainFuzzedValue(FuzzByteReader& in)
{
    const int choice = in.byte();
    if (choice < 128)
        return kFuzzSpecialFloats[choice % std::size(kFuzzSpecialFloats)];
    return in.number();
}

void chainNoise(cChainFuzzBlock& block, uint32_t seed)
{
    for (float& v : block.fSamples) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / 8388608.0f - 1.0f;
    }
}

bool storeError(const std::runtime_error& e)
{
    const std::string text = e.what();
    return text == "Max nr of model objects exceeded" || text.rfind("c.fNotificationItemsFree.empty()", 0) == 0;
}

// Whether every data row leaves min and max to the unit's range.
bool rangesFromUnits(const std::string& spec)
{
    cZVTable table(0, 0);
    cZVTable::ParseTabSeparatedString(spec, table);
    for (int row = 1; row < table.GetRowCount(); ++row)
        if (!table.GetOptionalString(row, 3, "").empty() || !table.GetOptionalString(row, 4, "").empty())
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    const int flags = in.byte();
    const bool stereo = (flags & 1) != 0;
    static const char* const kPrefixes[] = {"Fx_", "", "A", "Fx_Chain_"};
    const std::string prefix = kPrefixes[(flags >> 1) & 3];
    size_t length = size_t(in.byte());
    length |= size_t(in.byte()) << 8;
    std::string spec;
    for (size_t i = 0; i < length && in.more(); ++i)
        spec += char(in.byte());

    Model::pStore store = ModelStore_createInstance(256);
    auto handle = store->createObserverHandle(nullptr, false, 64);
    std::shared_ptr<cAEPlugChain> chain;
    try {
        chain = cAEPlugChain::CreateFromString(L"proc", spec, stereo, prefix, store, handle, true, true);
    } catch (const xZVFormatException& e) {
        if (std::string(e.what()).rfind(kChainMessagePrefix, 0) != 0)
            chainFail("a format error without the chain's message", -1);
        return 0;
    } catch (const std::runtime_error& e) {
        if (!storeError(e))
            chainFail("an error neither of the spec nor of the store", -1);
        return 0;
    }
    const bool checkFinite = rangesFromUnits(spec);
    chain->ResetAudio(44100.0f, kChainFrames, stereo);

    cChainFuzzBlock left, right;
    for (int step = 0; step < 300 && in.more(); ++step) {
        const int op = in.byte() % 4;
        if (op == 0) {
            const int objects = store->getObjectCount();
            if (objects == 0)
                continue;
            const int id = in.byte() % objects;
            if (store->getType(id) != 0)
                continue;
            store->setFloat(id, chainFuzzedValue(in));
            store->processNotifications(handle);
            continue;
        }
        if (op == 3) {
            chain->SoftResetAudio();
            continue;
        }
        bool silent = op == 2;
        if (silent) {
            left.fSamples.fill(0.0f);
            right.fSamples.fill(0.0f);
        } else {
            chainNoise(left, in.word());
            chainNoise(right, in.word());
        }
        float* const r = stereo ? right.fSamples.data() : left.fSamples.data();
        chain->Process(kChainFrames, false, silent, left.fSamples.data(), r);
        const auto zero = [](const cChainFuzzBlock& b) {
            return std::all_of(b.fSamples.begin(), b.fSamples.end(), [](float v) { return v == 0.0f; });
        };
        const auto finite = [](const cChainFuzzBlock& b) {
            return std::all_of(b.fSamples.begin(), b.fSamples.end(), [](float v) { return std::isfinite(v); });
        };
        if (silent && !(zero(left) && (!stereo || zero(right))))
            chainFail("silent set on a block with sound", step);
        if (checkFinite && !(finite(left) && (!stereo || finite(right))))
            chainFail("output not finite with every value in its unit's range", step);
        for (int f = 0; f < chain->GetFeedbackCount(); ++f) {
            int id = -1;
            float value = -1.0f;
            chain->GetFeedback(f, id, value);
            if (!(value >= 0.0f && value <= 1.0f) || id < 0 || id >= store->getObjectCount())
                chainFail("a meter value outside 0..1", step);
        }
    }
    return 0;
}
