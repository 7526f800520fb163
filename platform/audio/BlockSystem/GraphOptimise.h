#pragma once
// Bypasses the junctions that only pass one source's batch to one reader, so that pulls and wake-ups go straight
// from block to block. The window runs it once on a graph it built, before the engine takes the graph over and
// prepares it; mixing junctions and shared outputs stay.

#include "platform/audio/api/iBlock.h"

namespace Block {

void optimiseBlockSystem(iBlock* root);
// Ports of the children of block (a container), at any depth; the container's own ports stay. A block that holds
// no children is left as it is.
void optimiseRemovePorts(iBlock* block);

} // namespace Block
