// The audio engine factory: no engine without one, one new engine per call with one.

#include "platform/audio/api/cDriveManager.h"
#include "platform/audio/api/iAudioEngine.h"
#include "tests/support/CountingAudioEngine.h"

#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(AudioEngine, WithoutAFactoryThereIsNoEngine)
{
    EXPECT_EQ(nullptr, AudioEngine_createInstance());
}

TEST(AudioEngine, TheRegisteredFactoryMakesOneEnginePerCall)
{
    {
        DravelTest::cCountingEngineRegistration registration;
        std::unique_ptr<iAudioEngine> first = AudioEngine_createInstance();
        std::unique_ptr<iAudioEngine> second = AudioEngine_createInstance();
        ASSERT_NE(nullptr, first);
        ASSERT_NE(nullptr, second);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(2, registration.counts().made);
        EXPECT_EQ(0, registration.counts().init);

        auto driveManager = std::make_shared<Block::cDriveManager>();
        first->init(nullptr, nullptr, nullptr, driveManager);
        EXPECT_EQ(1, registration.counts().init);
        first.reset();
        EXPECT_EQ(1, registration.counts().destroyed);
    }
    // The registration's end removes the factory again.
    EXPECT_EQ(nullptr, AudioEngine_createInstance());
}

} // namespace
