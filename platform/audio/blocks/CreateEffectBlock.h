#pragma once
// The body of every built block's factory function, effect or not: opens the verbose scope trace titled with the
// factory's signature (pass __PRETTY_FUNCTION__) and makes the block.

#include "platform/audio/api/cCreateArguments.h"
#include "platform/common/LogUtils.h"

#include <memory>

namespace Block {

template <typename tBlock> pBlock createEffectBlock(const cCreateArguments& arguments, const char* signature)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", signature);
    return std::make_shared<tBlock>(arguments);
}

} // namespace Block
