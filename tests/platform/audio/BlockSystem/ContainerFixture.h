#pragma once
// A store, the test block factory and a root container made by it, with helpers that describe a graph's wiring
// (ports, sources and readers of every junction, children) so that tests can tell whether a step changed it.

#include "platform/audio/BlockSystem/cContainer.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace DravelTest {

// The message of what step throws, "no exception" when it throws none.
inline std::string messageOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

class cContainerFixture : public testing::Test
{
protected:
    Block::pBlock make(const std::string& path, const std::string& type, const std::string& arguments = "")
    {
        return fFactory->createBlock(testBlockArguments(path, type, fStore, path + "_", arguments));
    }
    // Makes a block of type at "Root/" + name and adds it to the root.
    Block::pBlock add(const std::string& name, const std::string& type, const std::string& arguments = "")
    {
        Block::pBlock block = make("Root/" + name, type, arguments);
        fRoot->getConstruct()->addBlock(name, block);
        return block;
    }
    Block::iConstruct& root() { return *fRoot->getConstruct(); }

    // The junction of block's port name.
    static Block::cPortData& junction(Block::iBlock& block, const std::string& port)
    {
        Block::cPortManager& ports = *Block::cPortManager::managerOf(&block);
        return *ports.getPortData(ports.getPortId(port));
    }

    // One line per junction of the block and, for a container, of every block below it.
    static std::string describe(Block::iBlock& block)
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
                out << "[" << child->getName() << "]\n" << describe(*child);
        return out.str();
    }

    Model::pStore fStore = ModelStore_createInstance(1000);
    std::shared_ptr<Block::cBlockFactory> fFactory = createTestBlockFactory();
    Block::pBlock fRoot = make("Root", "cContainer", "in,4,out,6");
};

} // namespace DravelTest
