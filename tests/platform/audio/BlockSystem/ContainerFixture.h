#pragma once
// A store, the test block factory and a root container made by it, with helpers to reach junctions and to tell
// whether a step changed a graph's wiring.

#include "platform/audio/BlockSystem/cContainer.h"
#include "tests/support/audio/GraphDescription.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <functional>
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

    static std::string describe(Block::iBlock& block) { return describeGraph(block); }

    Model::pStore fStore = ModelStore_createInstance(1000);
    std::shared_ptr<Block::cBlockFactory> fFactory = createTestBlockFactory();
    Block::pBlock fRoot = make("Root", "cContainer", "in,4,out,6");
};

} // namespace DravelTest
