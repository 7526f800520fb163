// The procedures the audio boot script calls through its Lua method proc: building the graph in the root the
// engine holds, queuing MIDI events and converting latencies to frames. args[0] is the procedure's name.

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/cCreateArguments.h"
#include "platform/audio/blocks/LatencyFrames.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Argument k of procedure name; a list too short to hold it fails, so that no procedure reads past the list.
const Diluculum::LuaValue& argument(const std::string& name, const Diluculum::LuaValueList& args, size_t k)
{
    if (k >= args.size())
        QIM_THROW(std::runtime_error(name + ": argument " + std::to_string(k) + " is missing"));
    return args[k];
}

// Truncated, saturated at the ends of the int32 range, NaN as 0.
int32_t intArgument(const std::string& name, const Diluculum::LuaValueList& args, size_t k)
{
    return Diluculum::truncateToInt(argument(name, args, k).asNumber());
}

Block::iConstruct& rootConstruct(const Block::pBlock& root)
{
    Block::iConstruct* construct = root ? root->getConstruct() : nullptr;
    if (construct == nullptr)
        QIM_THROW(std::runtime_error("The audio root holds no blocks"));
    return *construct;
}

} // namespace

void cDravelAudioEngine::proc(const std::string& name, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "virtual void cDravelAudioEngine::proc(const std::string &, const Diluculum::LuaValueList &, "
                "Diluculum::LuaValueList &)");
    if (name == "createBlock") {
        createBlockProc(args);
    } else if (name == "connect") {
        const std::string& from = argument(name, args, 1).asString();
        const std::string& to = argument(name, args, 2).asString();
        rootConstruct(fRootBlock).connect(from, to);
    } else if (name == "pushMidiEvent") {
        pushMidiEventProc(args);
    } else if (name == "getLatencySamples") {
        results.emplace_back(latencySamples(static_cast<float>(argument(name, args, 1).asNumber())));
    } else {
        QIM_THROW(std::runtime_error("No such proc (in audio): " + name));
    }
}

void cDravelAudioEngine::createBlockProc(const Diluculum::LuaValueList& args)
{
    static const std::string kName = "createBlock";
    const std::string& blockName = argument(kName, args, 1).asString();
    const std::string& type = argument(kName, args, 2).asString();
    const std::string& arguments = argument(kName, args, 3).asString();
    const std::string& prefix = argument(kName, args, 4).asString();
    const bool addToStateSet = args.size() >= 6 ? args[5].asBoolean() : true;
    const bool addToSets = args.size() >= 7 ? args[6].asBoolean() : true;
    Block::iConstruct& construct = rootConstruct(fRootBlock);
    const Block::cCreateArguments creation("Root/" + blockName, type, fStore, fObserverHandle1, fObserverHandle2,
                                           prefix, arguments, addToStateSet, addToSets, fGlobals, fDriveManager);
    construct.addBlock(blockName, fBlockFactory->createBlock(creation));
}

void cDravelAudioEngine::pushMidiEventProc(const Diluculum::LuaValueList& args)
{
    static const std::string kName = "pushMidiEvent";
    const auto byte = [&](size_t k) { return uint64_t{static_cast<uint8_t>(intArgument(kName, args, k))}; };
    const uint64_t event = uint64_t{static_cast<uint32_t>(intArgument(kName, args, 1))} | byte(2) << 32 |
                           byte(3) << 40 | byte(4) << 48 | byte(5) << 56;
    if (fPendingMidiEvents.size() < kMaxPendingMidiEvents) {
        fPendingMidiEvents.push_back(event);
        fMidiDropReported = false;
        return;
    }
    // The list only empties at prepare, so this reports once per prepare period.
    ++fDroppedMidiEvents;
    if (!fMidiDropReported) {
        fMidiDropReported = true;
        QIM::trace(QIM::ERROR, "Warning! Pending MIDI events full (%d): dropping events until the next prepare",
                   static_cast<int>(kMaxPendingMidiEvents));
    }
}

int32_t cDravelAudioEngine::latencySamples(float value)
{
    const int id = fStore->nameToId("SampleRate");
    const double rate = id >= 0 ? fStore->getFloat(id) : 0.0;
    return Block::latencyFrames(value, rate);
}
