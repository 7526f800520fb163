// The instance's prepare against its offline renderer, with the real engine: the engine never prepares while it
// renders.

#include "tests/support/Deadline.h"
#include "tests/support/instance/InstanceWithEngine.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace DravelTest {
namespace {

struct cOverlapWatch
{
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> prepares{0};
    std::atomic<int> processes{0};
};

// The real engine, watched: a call that begins while another is inside counts as an overlap. Each call stays
// inside a little while, so that an unguarded caller would be caught.
class cWatchedEngine : public cDravelAudioEngine
{
public:
    explicit cWatchedEngine(std::shared_ptr<cOverlapWatch> watch) : fWatch(std::move(watch)) {}

    void prepare(int32_t numInputs, int32_t numOutputs, float sampleRate, int32_t maxBlockSize, bool offline) override
    {
        enter();
        cDravelAudioEngine::prepare(numInputs, numOutputs, sampleRate, maxBlockSize, offline);
        leave();
        ++fWatch->prepares;
    }
    void process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs,
                 int32_t numMidiEvents, const PlugWrap::cMidiEvent* midiEvents) override
    {
        enter();
        cDravelAudioEngine::process(numSamples, channels, numInputs, numOutputs, numMidiEvents, midiEvents);
        leave();
        ++fWatch->processes;
    }

private:
    void enter()
    {
        if (fWatch->inside.fetch_add(1) != 0)
            ++fWatch->overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    void leave() { fWatch->inside.fetch_sub(1); }

    std::shared_ptr<cOverlapWatch> fWatch;
};

TEST_F(cInstanceWithEngine, PrepareWaitsForTheOfflineRenderer)
{
    auto watch = std::make_shared<cOverlapWatch>();
    setAudioEngineFactory([watch] { return std::make_unique<cWatchedEngine>(watch); });
    auto instance = boot();
    ASSERT_NE(instance->getAudioEngine(), nullptr);
    instance->prepare(2, 2, 48000.0f, 64, false);
    instance->setOfflineRendering(true);
    withinDeadline(std::chrono::seconds(120), [&] {
        while (watch->processes < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 100; ++i)
            instance->prepare(2, 2, i % 2 == 0 ? 44100.0f : 48000.0f, 64, i % 3 == 0);
        const int processes = watch->processes;
        // The renderer goes on after the prepares.
        while (watch->processes < processes + 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        instance->setOfflineRendering(false);
        while (instance->getRenderState() >= 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(watch->overlaps, 0);
    EXPECT_EQ(watch->prepares, 101);
    EXPECT_EQ(instance->getRenderState(), 0);
    instance.reset();
}

} // namespace
} // namespace DravelTest
