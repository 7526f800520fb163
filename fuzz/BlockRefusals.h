#pragma once
// The messages with which the block system refuses a step that outside data asked for (an unknown or unbuilt
// type, a bad container size, an unknown block or port, a taken name, too many ports), and the property check of
// the targets that build graphs: a refusal carries one of them or one of the target's own.

#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string>

inline constexpr const char* kBlockRefusals[] = {
    "Unknown block type: ",
    "block type not available in this build: ",
    "cContainer: bad channel count: ",
    "cGain: bad channel count: ",
    "cSelector: bad channel count: ",
    "cMerge: bad channel count: ",
    "cSplit: bad channel count: ",
    "Max nr of model objects exceeded",
    "Unknown block: ",
    "Unknown port: ",
    "Block already exists: ",
    "Too many ports: ",
    "no effect chains in this build", // the plug-chain block in a build without the sampler's effect units
};

// Aborts (a finding) unless the message of e begins with a block refusal or with one of `others`.
inline void requireClearRefusal(const std::exception& e, std::initializer_list<const char*> others = {})
{
    const std::string message = e.what();
    for (const char* clear : kBlockRefusals)
        if (message.rfind(clear, 0) == 0)
            return;
    for (const char* clear : others)
        if (message.rfind(clear, 0) == 0)
            return;
    std::abort();
}
