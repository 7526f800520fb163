#pragma once
// Makes blocks by type name. The engine owns one and hands it to the window, whose scripts build graphs with it.

#include "platform/audio/api/iBlock.h"

namespace Block {

class cCreateArguments;

class iBlockFactory
{
public:
    virtual pBlock createBlock(const cCreateArguments& arguments) = 0;
    virtual ~iBlockFactory() = default;
};

using pBlockFactory = std::shared_ptr<iBlockFactory>;

} // namespace Block
