#pragma once
// The view of a block that holds children: scripts add blocks to it and wire them by path ("Sub/Delay.out").

#include "platform/audio/api/iBlock.h"

#include <string>
#include <vector>

namespace Block {

class iConstruct
{
public:
    // In the order they were added.
    virtual const std::vector<iBlock*>& getBlocks() const = 0;
    // Null when the path names no block.
    virtual pBlock getBlock(const std::string& path) const = 0;
    virtual void addBlock(const std::string& path, const pBlock& block) = 0;
    virtual void connect(const std::string& from, const std::string& to) = 0;

protected:
    // Held and destroyed as the block it is.
    ~iConstruct() = default;
};

} // namespace Block
