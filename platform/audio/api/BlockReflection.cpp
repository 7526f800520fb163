/*
 * An empty hook: both arguments are ignored and nothing changes.
 */
#include "platform/audio/api/BlockReflection.h"

void updateReflectionTreeModel(const Block::pBlock&, const Model::pStore&) {}
