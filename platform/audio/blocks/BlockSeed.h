#pragma once
// The seed of a block's stable random choices: FNV-1a of its parameter prefix and path, the same on every platform
// and in every run, and different for two blocks of one graph.

#include "platform/audio/api/cCreateArguments.h"

#include <cstdint>
#include <string>

namespace Block {

inline uint64_t blockSeed(const cCreateArguments& arguments)
{
    const std::string text = arguments.fParamPrefix + '\0' + arguments.fPath;
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace Block
