/*
 * Asks the factory for the root container, passing the largest bus totals as its argument text.
 */
#include "platform/audio/api/RootBlock.h"

#include "platform/audio/api/cBusLayout.h"
#include "platform/audio/api/cCreateArguments.h"

#include <cstdio>

Block::pBlock createRootBlock(const Block::pBlockFactory& factory, const Model::pStore& store)
{
    Block::cCreateArguments arguments("Root", "cContainer", store, nullptr, nullptr, "", "", true, true, nullptr,
                                      nullptr);
    const cBusTotals totals = getLargestBusTotals(*getBusLayouts());
    // Two ints of up to 11 characters and the fixed words fit easily; 8 inputs and 2 outputs give
    // "in,8,out,2".
    char text[64];
    std::snprintf(text, sizeof text, "in,%d,out,%d", static_cast<int>(totals.fInputs),
                  static_cast<int>(totals.fOutputs));
    arguments.fArguments = text;
    return factory->createBlock(arguments);
}
