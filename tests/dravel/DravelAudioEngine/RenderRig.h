#pragma once
// The engine's render tests' rig: a booted engine (optionally with an audio boot script) and a root that a test
// fills with test blocks, hands over and prepares, and a host loop that calls process with blocks of chosen
// lengths and collects the host's output.

#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/cCreateArguments.h"
#include "tests/support/audio/TestBlockFactory.h"
#include "tests/support/audio_engine/EngineRig.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

using tSignal = std::function<float(long frame, int channel)>;
using tChannels = std::vector<std::vector<float>>;

// A booted engine and a root that the test fills with test blocks, publishes and prepares.
class cRenderRig
{
public:
    // With a script, it boots with it as "AudioBoot.lua" (and a base script with the error handler).
    explicit cRenderRig(const std::string& audioBoot = "") : blocks(DravelTest::createTestBlockFactory())
    {
        if (!audioBoot.empty()) {
            rig.writeResource("luasystem", "BaseSystem.lua",
                              "function luaErrorFunc(message) return tostring(message) end\n");
            rig.writeResource("app", "AudioBoot.lua", audioBoot);
        }
        rig.boot();
        root = rig.makeRoot();
    }

    cDravelAudioEngine& engine() { return rig.engine(); }
    Block::iConstruct& construct() { return *root->getConstruct(); }

    Block::pBlock add(const std::string& name, const std::string& type, const std::string& prefix = "",
                      const std::string& arguments = "")
    {
        Block::pBlock block = blocks->createBlock(
            Block::cCreateArguments("Root/" + name, type, rig.store, rig.firstHandle, rig.secondHandle, prefix,
                                    arguments, false, false, nullptr, rig.driveManager));
        construct().addBlock(name, block);
        return block;
    }
    void connect(const std::string& from, const std::string& to) { construct().connect(from, to); }

    // One block of a chain: name, type, parameter prefix, argument string.
    struct cLink
    {
        const char* fName;
        const char* fType;
        const char* fPrefix;
        const char* fArguments;
    };
    // Adds the blocks and wires each one's "out" to the next one's "in", the last one's to "outAudio"; with an
    // input port of the root, that port feeds the first block.
    void addChain(const std::vector<cLink>& links, const char* input = nullptr)
    {
        std::string previous = input != nullptr ? input : "";
        for (const cLink& link : links) {
            add(link.fName, link.fType, link.fPrefix, link.fArguments);
            if (!previous.empty())
                connect(previous, std::string(link.fName) + ".in");
            previous = std::string(link.fName) + ".out";
        }
        connect(previous, "outAudio");
    }

    // Hands the root over and prepares with the host's channel counts.
    void prepare(int32_t inputs, int32_t outputs, float rate = 48000.0f)
    {
        rig.publisher->publish(root);
        engine().prepare(inputs, outputs, rate, 4096, false);
        rig.publisher->collect();
    }

    // Calls process with host blocks of the given lengths (cycled) until `frames` frames have passed; the host
    // input is signal(frame, channel), a missing output channel a null pointer. Returns each host channel's output.
    tChannels run(long frames, const std::vector<int32_t>& lengths, int32_t inputs, int32_t outputs,
                  const tSignal& signal = nullptr, const std::vector<bool>& present = {})
    {
        const int32_t count = std::max(inputs, outputs);
        tChannels out(static_cast<size_t>(outputs));
        std::vector<std::vector<float>> buffers(static_cast<size_t>(count));
        std::vector<float*> pointers(static_cast<size_t>(count));
        long done = 0;
        for (size_t call = 0; done < frames; ++call) {
            const int32_t n = static_cast<int32_t>(std::min<long>(lengths[call % lengths.size()], frames - done));
            for (int32_t c = 0; c < count; ++c) {
                std::vector<float>& buffer = buffers[static_cast<size_t>(c)];
                buffer.assign(static_cast<size_t>(n), 7.0f);
                for (int32_t i = 0; signal && c < inputs && i < n; ++i)
                    buffer[static_cast<size_t>(i)] = signal(done + i, c);
                const bool missing = static_cast<size_t>(c) < present.size() && !present[static_cast<size_t>(c)];
                pointers[static_cast<size_t>(c)] = missing ? nullptr : buffer.data();
            }
            engine().process(n, pointers.data(), inputs, outputs, 0, nullptr);
            for (int32_t c = 0; c < outputs; ++c)
                out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(),
                                                   buffers[static_cast<size_t>(c)].begin(),
                                                   buffers[static_cast<size_t>(c)].end());
            done += n;
        }
        return out;
    }

    cEngineRig rig;
    std::shared_ptr<Block::cBlockFactory> blocks;
    Block::pBlock root;
};

} // namespace DravelTest
