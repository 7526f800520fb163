// Every effect type of the block system is built: the factory makes each of the chain's types, none refuses it as
// not available in this build.

#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/api/cDriveManager.h"
#include "tests/support/audio/EffectChain.h"
#include "tests/support/audio/FakePlugChain.h"

#include <gtest/gtest.h>

namespace {

TEST(EffectTypes, NoneIsStillAStub)
{
    const DravelTest::cFakePlugChainRegistration chains;
    const Model::pStore store = ModelStore_createInstance(20000);
    const auto first = store->createObserverHandle(nullptr, false, -1);
    const auto second = store->createObserverHandle(nullptr, false, 20000);
    const auto factory = Block::createBlockFactory();
    const std::vector<std::string> unbuilt =
        DravelTest::unbuiltChainTypes(*factory, store, first, second, std::make_shared<Block::cDriveManager>());
    EXPECT_TRUE(unbuilt.empty()) << "still stubs: " << DravelTest::joined(unbuilt);
}

} // namespace
