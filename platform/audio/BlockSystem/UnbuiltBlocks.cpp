#include "platform/audio/BlockSystem/BlockCreateFunctions.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"

// Block types whose blocks come later. Each keeps its place in the factory's table, so that scripts naming it get
// a clear refusal instead of "Unknown block type"; the file that builds a block removes its line here.

#define DRAVEL_UNBUILT_BLOCK(createFunction)                                                                           \
    Block::pBlock Block::createFunction(const cCreateArguments& arguments)                                             \
    {                                                                                                                  \
        refuseUnbuiltBlockType(arguments.fType);                                                                       \
    }

DRAVEL_UNBUILT_BLOCK(createKDSamplerBlock)
