#pragma once
// The "Root" container that holds a whole graph, sized for the largest bus layout. The engine makes one at boot;
// the window makes one when it opens and for every graph it hands over.

#include "platform/audio/api/iBlockFactory.h"

// Passes on what getBusLayouts throws; no root is made then.
Block::pBlock createRootBlock(const Block::pBlockFactory& factory, const Model::pStore& store);
