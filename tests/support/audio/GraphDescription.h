#pragma once
// A text of a graph's wiring: every port of a block and, for a container, of every block below it, with its
// channel count, the records arriving at it and its number of readers. Two texts are equal when no step changed
// the wiring, which is how tests and the block-factory fuzz target check that a refused step left the graph alone.

#include "platform/audio/BlockSystem/cPortManager.h"
#include "platform/audio/BlockSystem/iConstruct.h"

#include <sstream>
#include <string>

namespace DravelTest {

inline std::string describeGraph(Block::iBlock& block)
{
    std::ostringstream out;
    Block::cPortManager& ports = *Block::cPortManager::managerOf(&block);
    for (const int id : ports.getPortIds()) {
        const Block::cPortData& port = *ports.getPortData(id);
        out << port.fFullName << " id " << id << " ch " << port.fNumChannels << " sources";
        for (const Block::cConnection& source : port.fSources)
            out << " " << source.fFrom << ":" << source.fFromPort << ">" << source.fTo << ":" << source.fToPort;
        out << " readers " << port.fReaders.size() << "\n";
    }
    if (Block::iConstruct* children = block.getConstruct())
        for (Block::iBlock* child : children->getBlocks())
            out << "[" << child->getName() << "]\n" << describeGraph(*child);
    return out.str();
}

} // namespace DravelTest
