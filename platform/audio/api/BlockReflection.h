#pragma once
// The block-tree reflection hook, called by the engine at boot and by the window when it swaps roots. This system
// reflects nothing; the hook stays so that both callers keep one place to reach.

#include "platform/audio/api/iBlock.h"

void updateReflectionTreeModel(const Block::pBlock& root, const Model::pStore& store);
