// Stack files are installed content that the kit-piece scan reads into multisamples. Input: one byte for the key
// offset (-60 to 60), the stack's name up to the first NUL (at most 32 bytes), then the text, read against a sample
// manager holding tiny WAV samples under names of the three shapes for every channel code. Either a multisample
// comes out, whose every velocity then goes through the three picks and whose layers' envelopes are evaluated at
// times taken from the input, or the reader fails with a message of its own table naming the stack; no sanitizer
// may report. No allocation may grow with a number the text writes: libFuzzer's malloc limit catches one.

#include "platform/audio/SampleManager/StackFile.h"
#include "platform/audio/SampleManager/scAESampleManager.h"
#include "platform/audio/SampleManager/scAEStack.h"
#include "platform/common/Alert.h"
#include "platform/common/ZVExceptions.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/catalog/MemoryCatalog.h"
#include "tests/support/wav/WavBytes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void stackFuzzFail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

bool stackFuzzStartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool stackFuzzIsInteger(const std::string& text)
{
    size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

// The middle of a message: one of the table's texts, with a number where it names one, and the cell's suffix
// where a required cell was read.
bool stackFuzzKnownFault(const std::string& fault)
{
    static const char* const kCellFaults[] = {"invalid / missing layer count column",
                                              "invalid / missing dynamic range column",
                                              "invalid / missing layer number column",
                                              "invalid / missing VDR column",
                                              "missing AmpEnv time",
                                              "Missing AmpEnv value",
                                              "missing AmpEnv curve",
                                              "invalid / missing slot column",
                                              "invalid / missing sample file name"};
    for (const char* text : kCellFaults)
        if (stackFuzzStartsWith(fault, std::string(text) + ") (row ") && fault.back() == ')' &&
            fault.find(", column ") != std::string::npos)
            return true;
    static const char* const kNumbered[] = {"unknown version ", "invalid layer ",  "duplicate layer ",
                                            "invalid slot ",    "duplicate slot ", "missing layer "};
    const std::string body = fault.substr(0, fault.size() - 1);
    for (const char* text : kNumbered)
        if (stackFuzzStartsWith(body, text) && stackFuzzIsInteger(body.substr(std::strlen(text))))
            return true;
    if (body == "no layers defined" || stackFuzzStartsWith(body, "invalid pitch adjustment ") ||
        stackFuzzStartsWith(body, "sample name too short: "))
        return true;
    if (stackFuzzStartsWith(body, "slot ")) {
        const size_t space = body.find_first_of(" ,", 5);
        if (space == std::string::npos || !stackFuzzIsInteger(body.substr(5, space - 5)))
            return false;
        const std::string rest = body.substr(space);
        return rest == " has invalid jump definition" || rest == ", invalid loop point";
    }
    return false;
}

bool stackFuzzKnownMessage(const std::string& message, const std::string& name)
{
    const std::string file = "Invalid stack file (" + name + ", ";
    const std::string format = "Invalid stack file format (" + name + ", ";
    if (stackFuzzStartsWith(message, file))
        return stackFuzzKnownFault(message.substr(file.size()));
    if (!stackFuzzStartsWith(message, format))
        return false;
    const std::string fault = message.substr(format.size());
    return fault == "contains cyclic jump references)" ||
           (stackFuzzStartsWith(fault, "missing slot ") && stackFuzzIsInteger(fault.substr(13, fault.size() - 14)) &&
            fault.back() == ')');
}

// One catalog of tiny samples for every run; each run registers them with a manager of its own, since the
// manager keeps the splices and loops a stack makes.
const std::shared_ptr<DravelTest::cMemoryCatalog>& stackFuzzCatalog(std::vector<std::string>& names)
{
    static std::vector<std::string> sNames;
    static const std::shared_ptr<DravelTest::cMemoryCatalog> sCatalog = [] {
        std::vector<DravelTest::cMemoryCatalog::cEntry> entries;
        const char* codes[] = {"CL", "OH", "RM", "00", "01", "02", "03", "04", "05", "06", "07", "08"};
        const std::string shapes[] = {"KickDrumV1RoundRobinxxxA", "000100_036_", "ab--kick-snarexxA"};
        const std::string tails[] = {"", "_v1Apad", ""};
        for (size_t s = 0; s < 3; ++s)
            for (const char* code : codes) {
                DravelTest::cMemoryCatalog::cEntry entry;
                entry.name = shapes[s] + code + tails[s] + ".wav";
                entry.bytes = DravelTest::wavBytes(1, {1000, -1000, 500, -500, 250, -250, 100, -100});
                sNames.push_back(entry.name);
                entries.push_back(std::move(entry));
            }
        return std::make_shared<DravelTest::cMemoryCatalog>(std::move(entries));
    }();
    names = sNames;
    return sCatalog;
}

void stackFuzzPlay(scAEStack& stack, const uint8_t* data, size_t size)
{
    if (stack.GetLayerCount() < 1 || stack.GetLayerCount() > 128)
        stackFuzzFail("a stack of " + std::to_string(stack.GetLayerCount()) + " layers");
    for (int velocity = 0; velocity < 128; ++velocity) {
        float gain = 0.0f;
        iSampleDataLayer* layer = nullptr;
        stack.GetAltByVelocity(velocity, velocity % 2 == 0, gain, layer);
        stack.GetAltByVelocity2(velocity, 127 - velocity, velocity % 3 == 0, float(velocity % 5) / 4.0f, gain, layer);
        stack.GetAltByNormalized(float(velocity) / 127.0f, layer, nullptr, &gain);
        if (layer && layer->GetCurrentAlt())
            layer->CommitAlt();
    }
    for (int k = 0; k < stack.GetLayerCount(); ++k) {
        cAEStackLayer& layer = stack.GetLayer(k);
        if (layer.GetEnvPointCount() > cAEStackLayer::kAEMaxEnvPoints)
            stackFuzzFail("more envelope points kept than records");
        for (size_t at = 0; at + 4 <= std::min<size_t>(size, 64); at += 4) {
            float seconds = 0.0f;
            std::memcpy(&seconds, data + at, sizeof seconds);
            layer.SampleAmpEnvRMSdB(seconds);
        }
    }
    stack.HasRmsEnvelope();
    stack.GetFirstLayerAmpEnvRMSdB();
    stack.GetLastLayerAmpEnvRMSdB();
}

// Slots without samples alert; nobody answers the fuzzer's boxes, and OK keeps the alerts coming.
class cStackFuzzPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string&) override { return kAnswerOk; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool sPresenterSet = [] {
        QIM::setAlertPresenter(std::make_shared<cStackFuzzPresenter>());
        return true;
    }();
    (void)sPresenterSet;
    const int keyOffset = static_cast<int>(data[0] % 121) - 60;
    const auto* begin = reinterpret_cast<const char*>(data + 1);
    const auto* end = reinterpret_cast<const char*>(data + size);
    const auto* nul = std::find(begin, std::min(end, begin + 33), '\0');
    const std::string name(begin, std::min(nul, begin + 32));
    const std::string text(nul < end ? nul + 1 : end, end);

    std::vector<std::string> names;
    const std::shared_ptr<DravelTest::cMemoryCatalog>& catalog = stackFuzzCatalog(names);
    auto manager = std::make_shared<scAESampleManager>();
    for (size_t i = 0; i < names.size(); ++i)
        manager->forEach("kits/", names[i], cZVResourceFileSpec(catalog, static_cast<int>(i)));
    try {
        const std::shared_ptr<iMultiSample> sample = scAEStack_createInstance(name, text, 1, 16.0f, keyOffset, manager);
        auto* stack = dynamic_cast<scAEStack*>(sample.get());
        if (!stack)
            stackFuzzFail("no stack made");
        const double pitch = stack->GetPitchAdjust();
        if (!(pitch > 0.0 && pitch < 16.0))
            stackFuzzFail("a pitch factor out of range");
        stackFuzzPlay(*stack, data, size);
    } catch (const xZVFormatException& e) {
        if (!stackFuzzKnownMessage(e.what(), name))
            stackFuzzFail(std::string("unknown message: ") + e.what());
    }
    return 0;
}
