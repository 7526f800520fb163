// The processor wrapper over a fake core, headless (the message manager needs no display): its parameters,
// transport, MIDI and channels as the core gets them, bypass through the latency lines, the bus layouts it accepts,
// the state blob, the wrapper types, the idle tick and the factory's failures.

#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"

#include "platform/PlugWrap/JUCE/MidiConversion.h"
#include "platform/PlugWrap/JUCE/StateBlob.h"
#include "platform/PlugWrap/JUCE/cIdleHandler.h"
#include "platform/audio/api/BusLayoutsForTesting.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "tests/platform/PlugWrap/JUCE/FakeCore.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using DravelTest::cFakeCore;
using tBuses = juce::Array<juce::AudioChannelSet>;

namespace {

// The bus is always active by default. Equal minimum and maximum fix the channel count, so (2, 2)
// takes stereo only while (1, 2) also takes mono.
cBusLayout::cChannelLayout bus(const char* name, int minChannels, int maxChannels, bool canBeDisabled = false)
{
    cBusLayout::cChannelLayout b;
    b.fBusName = name;
    b.fActiveByDefault = true;
    b.fCanBeDisabled = canBeDisabled;
    b.fMinChannels = minChannels;
    b.fMaxChannels = maxChannels;
    return b;
}

cBusLayout layout(std::vector<cBusLayout::cChannelLayout> inputs, std::vector<cBusLayout::cChannelLayout> outputs)
{
    cBusLayout l;
    l.fInputs = std::move(inputs);
    l.fOutputs = std::move(outputs);
    // The totals count each bus at its maximum: inputs of (2, 2) and (2, 2) add 4 channels, and a
    // (1, 2) bus adds 2 even if it later runs in mono.
    for (const auto& b : l.fInputs)
        l.fTotalInputChannels += b.fMaxChannels;
    for (const auto& b : l.fOutputs)
        l.fTotalOutputChannels += b.fMaxChannels;
    return l;
}

pBusLayouts layouts(std::vector<cBusLayout> list)
{
    return std::make_shared<const std::vector<cBusLayout>>(std::move(list));
}

// It never fires. A test that wants a tick calls cIdleHandler::idleAll() itself.
class cIdleTimerStub : public iIdleTimer
{};

class cPlayHead : public juce::AudioPlayHead
{
public:
    // Empty until a test assigns a position, which is how a host without transport information
    // looks to the filter.
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    juce::Optional<PositionInfo> position;
};

class JuceWrapFilterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Done before JUCE is started on the next line, so that its start-up cannot find a
        // display.
        unsetenv("DISPLAY"); // as on a build machine
        juce.emplace();
        // The callback is dropped and only the interval is kept, so each entry stands for one
        // timer made by the idle handler.
        cIdleHandler::setTimerFactory([this](double intervalMs, void (*)()) {
            intervals.push_back(intervalMs);
            return std::make_unique<cIdleTimerStub>();
        });
    }
    void TearDown() override
    {
        // The factory refers to this fixture, so it is replaced before the fixture goes. The
        // filters are locals of the test bodies and are already destroyed here, before JUCE is
        // shut down.
        cIdleHandler::setTimerFactory({});
        juce.reset();
    }

    // Builds a filter and points the core member at the fake core inside it. The filter owns that
    // core, so the pointer is valid only while the filter lives, and the next call moves it to the
    // newer filter's core.
    std::unique_ptr<JuceWrapFilter> make(pBusLayouts list)
    {
        auto filter = std::make_unique<JuceWrapFilter>(std::move(list));
        // Both casts are unchecked: they rely on the filter holding the reboot proxy and on the
        // proxy's current plug coming from the fake factory.
        core = static_cast<cFakeCore*>(static_cast<cPlugWrapRebootProxy*>(filter->getPlug())->getCurrentPlug());
        return filter;
    }
    std::unique_ptr<JuceWrapFilter> makeStereo(int inputChannels = 2, int outputChannels = 2)
    {
        return make(layouts({layout({bus("In", 1, inputChannels)}, {bus("Out", 1, outputChannels)})}));
    }
    // Picks the calls that begin with the word, in order. Comparing rfind at position 0 with 0 is
    // a prefix test.
    std::vector<std::string> transportCalls() const
    {
        std::vector<std::string> found;
        for (const auto& call : core->calls())
            if (call.rfind("updateTransport", 0) == 0)
                found.push_back(call);
        return found;
    }

    std::optional<juce::ScopedJuceInitialiser_GUI> juce;
    // Tests set its fields before they call make(), because the filter asks the core for its
    // parameters, latency and idle rate while it is being constructed.
    DravelTest::cFakeCoreFactory cores;
    cFakeCore* core = nullptr;
    std::vector<double> intervals;
};

TEST_F(JuceWrapFilterTest, ParametersFollowTheCoreStepsAndKeepTheOldIds)
{
    const int continuous = std::numeric_limits<int>::max();
    // The step count picks the parameter type: 1 to 1000 steps give a choice, while 0, negative
    // counts and anything above 1000 give a float. The entries with 1000 and 1001 steps sit on the
    // two sides of that limit.
    cores.params = {{"S7 FLEX1 Cut Lo", 0.5f, continuous},
                    {"S7 FLEX1 Cut Hi", 0.5f, continuous},
                    {"Mode", 0.6f, 3},
                    {"Single", 0.0f, 1},
                    {"Zero", 0.3f, 0},
                    {"Negative", 0.3f, -2},
                    {"Gain", 0.25f, 1001},
                    {"Many", 1.0f, 1000}};
    auto filter = makeStereo();
    const auto& parameters = filter->getParameters();
    ASSERT_EQ(parameters.size(), 8);
    auto* lo = dynamic_cast<juce::AudioParameterFloat*>(parameters[0]);
    ASSERT_NE(lo, nullptr);
    // The ID differs from the visible name: FLEX1 in the core's name becomes KICK1 in the ID.
    // Saved automation is found by ID, so changing this mapping would break existing sessions.
    EXPECT_EQ(lo->getParameterID(), "S7 KICK1 Cut Lo");
    EXPECT_EQ(lo->getName(100), "S7 FLEX1 Cut Lo");
    EXPECT_EQ(dynamic_cast<juce::AudioParameterFloat*>(parameters[1])->getParameterID(), "S7 KICK1 Cut Hi");

    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(parameters[2]);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getParameterID(), "Mode");
    // Three steps lie at 0/2, 1/2 and 2/2, and the core supplies the text for each of these
    // values.
    EXPECT_EQ(mode->choices, juce::StringArray({"p2=0.00", "p2=0.50", "p2=1.00"}));
    EXPECT_EQ(mode->getIndex(), 1); // 0.6 is nearest to 0.5

    auto* single = dynamic_cast<juce::AudioParameterChoice*>(parameters[3]);
    ASSERT_NE(single, nullptr);
    // With a single step the only value is 0, so the step position cannot be worked out by
    // dividing by the step count minus one.
    EXPECT_EQ(single->choices, juce::StringArray({"p3=0.00"}));
    EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(parameters[4]), nullptr);
    EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(parameters[5]), nullptr);
    auto* gain = dynamic_cast<juce::AudioParameterFloat*>(parameters[6]);
    ASSERT_NE(gain, nullptr);
    // AudioParameterFloat overrides these getters as private, so they are called through the base
    // class, as a host does.
    const juce::AudioProcessorParameter& asHostSees = *gain;
    EXPECT_FLOAT_EQ(asHostSees.getDefaultValue(), 0.25f);
    EXPECT_EQ(asHostSees.getText(0.5f, 0), "p6=0.50");
    // The second argument is the maximum length: 3 cuts the text to its first three characters,
    // while 0 above means no limit.
    EXPECT_EQ(asHostSees.getText(0.5f, 3), "p6=");
    // 1000 steps have indexes 0 to 999, so the default of 1.0 is the last one.
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(parameters[7])->getIndex(), 999);

    // Host changes reach the core; edits from the core reach the parameters, out-of-range ones are ignored.
    gain->setValueNotifyingHost(0.75f);
    EXPECT_EQ(core->calls().back(), "setParam(6,0.75)");
    EXPECT_TRUE(filter->beginEditParam(6));
    filter->setEditParam(6, 0.5f);
    filter->endEditParam(6);
    EXPECT_FLOAT_EQ(gain->get(), 0.5f);
    // There are eight parameters, so 8 is one past the end. Beginning an edit there still answers
    // true, and neither this index nor -1 may reach the parameter array.
    EXPECT_TRUE(filter->beginEditParam(8));
    filter->setEditParam(-1, 0.5f);
    filter->endEditParam(8);
}

TEST_F(JuceWrapFilterTest, RegistersWithTheCoreIdleRateAndTicksReachTheCore)
{
    cores.idleRate = 30.0f;
    cores.latency = 17;
    auto filter = makeStereo();
    ASSERT_EQ(intervals.size(), 1u);
    // 1000 ms divided by the core's rate of 30 per second.
    EXPECT_NEAR(intervals[0], 33.333, 0.001);
    // The latency is already reported after construction, without prepareToPlay.
    EXPECT_EQ(filter->getLatencySamples(), 17);
    EXPECT_TRUE(filter->isUsingLegacyAutomationParamIds());
    cIdleHandler::idleAll();
    EXPECT_EQ(core->calls().back(), "idle");
    // Destroying the filter must take it off the static idler list, or the next tick would call a
    // dead object. The core goes with it.
    filter.reset();
    EXPECT_TRUE(cIdleHandler::gIdlers.empty());
    EXPECT_FALSE(cores.isAlive(1));
}

TEST_F(JuceWrapFilterTest, FixedAnswers)
{
    auto filter = makeStereo();
    EXPECT_EQ(filter->getName(), "QIM Tandrel");
    EXPECT_TRUE(filter->hasEditor()); // the fake core has one; the editor itself is made in the GUI tests
    EXPECT_DOUBLE_EQ(filter->getTailLengthSeconds(), 30.0);
    EXPECT_TRUE(filter->acceptsMidi());
    EXPECT_TRUE(filter->producesMidi());
    EXPECT_FALSE(filter->isMidiEffect());
    EXPECT_EQ(filter->getNumPrograms(), 0);
    EXPECT_EQ(filter->getInnerHost(), filter.get());
    EXPECT_EQ(filter->getDescription(), "Unknown"); // a test program is no known host
    // With no layout in the list the constructor throws, so make() does not get as far as changing
    // the core member.
    EXPECT_THROW(make(layouts({})), std::out_of_range);
}

TEST_F(JuceWrapFilterTest, WrapperTypes)
{
    using P = juce::AudioProcessor;
    // Six types have a text of their own; the last three share the error text.
    const std::pair<P::WrapperType, const char*> cases[] = {{P::wrapperType_Undefined, "Undefined"},
                                                            {P::wrapperType_VST, "VST"},
                                                            {P::wrapperType_VST3, "VST3"},
                                                            {P::wrapperType_AudioUnit, "AU"},
                                                            {P::wrapperType_AAX, "AAX"},
                                                            {P::wrapperType_Standalone, "Standalone"},
                                                            {P::wrapperType_AudioUnitv3, "Error no getWrapperType!"},
                                                            {P::wrapperType_Unity, "Error no getWrapperType!"},
                                                            {P::wrapperType_LV2, "Error no getWrapperType!"}};
    for (const auto& [type, text] : cases) {
        // The AudioProcessor constructor reads this setting, so it has to come before the filter
        // is made.
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        auto filter = makeStereo();
        EXPECT_EQ(filter->getWrapperType(), text);
        // The core asks through the proxy.
        EXPECT_EQ(core->host()->getWrapperType(), text);
    }
    // The setting outlasts the filters, so without this line later tests on this thread would
    // still build theirs as LV2.
    juce::AudioProcessor::setTypeOfNextNewPlugin(P::wrapperType_Undefined);
}

TEST_F(JuceWrapFilterTest, TransportReachesTheCoreWithJumpsMarked)
{
    auto filter = makeStereo();
    filter->prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    filter->processBlock(buffer, midi); // no play head: no transport
    EXPECT_TRUE(transportCalls().empty());

    cPlayHead playHead;
    filter->setPlayHead(&playHead);
    filter->processBlock(buffer, midi); // no position either
    EXPECT_TRUE(transportCalls().empty());

    juce::AudioPlayHead::PositionInfo position;
    position.setBpm(120.0);
    position.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 4});
    position.setIsPlaying(true);
    // Sets the play head and processes one block. The playing flag is not set here: it keeps the
    // value the test gave it last.
    auto block = [&](int64_t samples, double ppq, double seconds) {
        position.setTimeInSamples(samples);
        position.setPpqPosition(ppq);
        position.setTimeInSeconds(seconds);
        position.setPpqPositionOfLastBarStart(ppq - 0.001);
        playHead.position = position;
        filter->processBlock(buffer, midi);
    };
    // Each block of 480 frames at 48 kHz and 120 BPM moves 0.02 quarter notes.
    block(0, 0.0, 0.0);
    block(480, 0.02, 0.01);
    block(960, 0.04, 0.02);
    // The prediction is 0.04 + 0.02 = 0.06. The position 0.08 is off by 0.02, more than 1/64
    // (0.0156), so it counts as a jump. The next prediction starts from the new place, 0.08 + 0.02
    // = 0.10, and 0.11 is off by only 0.01.
    block(1440, 0.06 + 0.02, 0.03); // relocated
    block(1920, 0.1 + 0.01, 0.04);  // within 1/64 of the prediction
    position.setIsPlaying(false);
    // Stopping is reported even though the sample position stays the same as in the block before.
    block(1920, 0.5, 0.04);
    block(1920, 0.5, 0.05); // only the time in seconds and the bar start moved: no change
    block(1920, 0.6, 0.05);
    // Seven updates for eight blocks, because the repeated stopped position gives none. The very
    // first block has nothing to be predicted from and counts as a jump.
    EXPECT_EQ(transportCalls(), (std::vector<std::string>{
                                    "updateTransport(120,3/4,playing,0,jumped)",
                                    "updateTransport(120,3/4,playing,0.02,smooth)",
                                    "updateTransport(120,3/4,playing,0.04,smooth)",
                                    "updateTransport(120,3/4,playing,0.08,jumped)",
                                    "updateTransport(120,3/4,playing,0.11,smooth)",
                                    "updateTransport(120,3/4,stopped,0.5,jumped)",
                                    "updateTransport(120,3/4,stopped,0.6,jumped)",
                                }));
    // The play head was declared after the filter and is destroyed before it, so it is detached
    // first.
    filter->setPlayHead(nullptr);
    filter->releaseResources();
    EXPECT_EQ(core->calls().back(), "stopTransport");
}

TEST_F(JuceWrapFilterTest, MidiReachesTheCoreAsChannelEventsInsideTheBlock)
{
    auto filter = makeStereo();
    filter->prepareToPlay(44100.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // JUCE writes this as status 0x91 with velocity 0. The core gets it as a note-off on the same
    // channel, 0x81.
    midi.addEvent(juce::MidiMessage::noteOn(2, 60, static_cast<juce::uint8>(0)), 3);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 10);
    // The clock message gives no event, which is why four messages become three events.
    midi.addEvent(juce::MidiMessage::midiClock(), 11);
    // The stamp lies far beyond the block of 64 and is pulled back to its last frame, 63. A
    // program change has one data byte, so the second is 0.
    midi.addEvent(juce::MidiMessage::programChange(1, 5), 500);
    filter->processBlock(buffer, midi);
    ASSERT_EQ(core->fEvents.size(), 3u);
    const auto& e = core->fEvents;
    EXPECT_EQ((std::vector<int>{e[0].fTime, e[0].fStatus, e[0].fData1, e[0].fData2}),
              (std::vector<int>{3, 0x81, 60, 0}));
    EXPECT_EQ((std::vector<int>{e[1].fTime, e[1].fStatus, e[1].fData1, e[1].fData2}),
              (std::vector<int>{10, 0xB0, 7, 100}));
    EXPECT_EQ((std::vector<int>{e[2].fTime, e[2].fStatus, e[2].fData1, e[2].fData2}),
              (std::vector<int>{63, 0xC0, 5, 0}));
    EXPECT_EQ(midi.getNumEvents(), 4); // left unchanged

    juce::MidiBuffer many;
    // One message more than the limit, all at frame 0. The velocities run from 1 to 100, so none
    // turns into a note-off, and the surplus message is dropped.
    for (int i = 0; i < PlugWrap::kMaxMidiEvents + 1; ++i)
        many.addEvent(juce::MidiMessage::noteOn(1, i % 128, static_cast<juce::uint8>(1 + i % 100)), 0);
    filter->processBlock(buffer, many);
    EXPECT_EQ(core->fEvents.size(), static_cast<size_t>(PlugWrap::kMaxMidiEvents));
}

// The messages of one block, in order: bytes and stamp.
struct cMidiCase
{
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    // (time, status, data1, data2) of each event
    std::vector<std::vector<int>> events;
};

TEST_F(JuceWrapFilterTest, MidiConversionTable)
{
    // A message that begins with a data byte takes the last status. After 0x90, the single byte
    // {64} gets 0 as its second data byte, so it is a note-on with velocity 0 and comes out as
    // 0x80. SysEx and system common reset the status to 0 and give no event themselves, while 0xF8
    // leaves it alone.
    const cMidiCase cases[] = {
        {"velocity 0 is a note-off", {{0x95, 60, 0}}, {{0, 0x85, 60, 0}}},
        {"running status",
         {{0x90, 60, 100}, {62, 90}, {64}},
         {{0, 0x90, 60, 100}, {0, 0x90, 62, 90}, {0, 0x80, 64, 0}}},
        {"running status note-on velocity 0", {{0x91, 60, 100}, {60, 0}}, {{0, 0x91, 60, 100}, {0, 0x81, 60, 0}}},
        {"after SysEx: status 0",
         {{0x90, 60, 100}, {0xF0, 1, 2, 0xF7}, {62, 90}},
         {{0, 0x90, 60, 100}, {0, 0, 62, 90}}},
        {"0xF8 keeps the running status", {{0xB0, 7, 1}, {0xF8}, {8, 2}}, {{0, 0xB0, 7, 1}, {0, 0xB0, 8, 2}}},
        {"status alone is skipped but sets the status", {{0xE0}, {1, 2}}, {{0, 0xE0, 1, 2}}},
        {"data without any status", {{5, 6}}, {{0, 0, 5, 6}}},
        {"empty message", {{}}, {}},
        {"system common", {{0xF2, 1, 2}, {3, 4}}, {{0, 0, 3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at 0 for each case and is then carried from message to message, since the
        // conversion both reads and updates it.
        uint8_t running = 0;
        std::vector<std::vector<int>> got;
        for (const auto& m : c.messages) {
            PlugWrap::cMidiEvent event{};
            // False means that the message gives no event, but it may still have changed the
            // running status, as the lone 0xE0 does.
            if (PlugWrap::convertMidiMessage(m.data(), static_cast<int>(m.size()), 0, 16, running, event))
                got.push_back({event.fTime, event.fStatus, event.fData1, event.fData2});
        }
        EXPECT_EQ(got, c.events);
    }
    // Stamps are clamped into the block.
    const uint8_t note[] = {0x90, 1, 1};
    uint8_t running = 0;
    PlugWrap::cMidiEvent event{};
    // A block of 16 frames ends at 15, so 16 is the first stamp that must be moved. Negative
    // stamps go to 0 and those inside stay.
    for (const auto& [stamp, time] : std::vector<std::pair<int, int>>{{16, 15}, {1000, 15}, {-4, 0}, {7, 7}}) {
        ASSERT_TRUE(PlugWrap::convertMidiMessage(note, 3, stamp, 16, running, event));
        EXPECT_EQ(event.fTime, time);
    }
}

TEST_F(JuceWrapFilterTest, ChannelsOfInputOnlyBusesAreClearedAfterProcessing)
{
    // Four inputs against two outputs: channels 2 and 3 of the shared buffer belong to the side
    // chain only.
    auto filter = make(layouts({layout({bus("Main", 2, 2), bus("Side", 2, 2, true)}, {bus("Out", 2, 2)})}));
    filter->prepareToPlay(44100.0, 8);
    EXPECT_EQ(core->calls().back(), "prepare(4,2,44100,8,0)");
    juce::AudioBuffer<float> buffer(4, 8);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), static_cast<float>(c + 1), 8);
    juce::MidiBuffer midi;
    filter->processBlock(buffer, midi);
    EXPECT_EQ(core->fInputs, 4);
    EXPECT_EQ(core->fOutputs, 2);
    ASSERT_EQ(core->fChannels.size(), 4u);
    // The same pointers, not just equal samples: the core works in place on the host's buffer.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(core->fChannels[static_cast<size_t>(c)], buffer.getWritePointer(c));
    EXPECT_EQ(buffer.getSample(1, 7), 2.0f); // outputs as the core left them
    // These held 3 and 4 before the block. Without the clearing, the side chain input would go
    // back to the host in channels that are no output.
    EXPECT_EQ(buffer.getSample(2, 0), 0.0f);
    EXPECT_EQ(buffer.getSample(3, 7), 0.0f);
}

TEST_F(JuceWrapFilterTest, BypassDelaysTheInputByTheLatencyAndAtLeastOneSample)
{
    // (latency, what bypass gives after a processed block of 1..5 and bypassed input 6..9)
    for (const auto& [latency, expected] :
         std::vector<std::pair<int, std::vector<float>>>{{0, {5, 6, 7, 8}}, {3, {3, 4, 5, 6}}, {7, {0, 0, 1, 2}}}) {
        SCOPED_TRACE("latency " + std::to_string(latency) + ", fed by a processed block first");
        cores.latency = latency;
        auto filter = makeStereo(1, 1);
        filter->prepareToPlay(44100.0, 5);
        juce::AudioBuffer<float> processed(1, 5);
        juce::MidiBuffer midi;
        const float first[] = {1, 2, 3, 4, 5};
        processed.copyFrom(0, 0, first, 5);
        // Normal processing must feed the latency lines too. If it did not, switching to bypass at
        // latency 3 would give three zeros before the 6 instead of 3, 4, 5.
        filter->processBlock(processed, midi);
        // Four frames although five were prepared: a host may send shorter blocks.
        juce::AudioBuffer<float> buffer(1, 4);
        const float input[] = {6, 7, 8, 9};
        buffer.copyFrom(0, 0, input, 4);
        filter->processBlockBypassed(buffer, midi);
        EXPECT_EQ(std::vector<float>(buffer.getReadPointer(0), buffer.getReadPointer(0) + 4), expected);
    }
    {
        SCOPED_TRACE("latency 2, one input to two outputs");
        cores.latency = 2;
        auto filter = makeStereo(1, 2);
        filter->prepareToPlay(48000.0, 4);
        juce::AudioBuffer<float> buffer(2, 4);
        juce::MidiBuffer midi;
        const float input[] = {1, 2, 3, 4};
        buffer.copyFrom(0, 0, input, 4);
        // Channel 1 has no input of its own. The 9s would show up in the result if bypass left the
        // channel alone or delayed its old content instead of the first input.
        juce::FloatVectorOperations::fill(buffer.getWritePointer(1), 9.0f, 4);
        // Nothing was processed before, so the lines still hold silence and two zeros come first.
        filter->processBlockBypassed(buffer, midi);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::vector<float>(buffer.getReadPointer(c), buffer.getReadPointer(c) + 4),
                      (std::vector<float>{0, 0, 1, 2}));
    }
}

TEST_F(JuceWrapFilterTest, LayoutSupportTable)
{
    // A request must fit one of these entries as a whole. Mono main with mono side chain fails:
    // the first entry has no side chain, and the second needs two main channels.
    const std::vector<cBusLayout> allowed = {
        layout({bus("Main", 1, 2)}, {bus("Main", 2, 2)}),
        layout({bus("Main", 2, 2), bus("Side", 1, 2, true)}, {bus("Main", 2, 2)}),
    };
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto off = juce::AudioChannelSet::disabled();
    const auto six = juce::AudioChannelSet::create5point1();
    struct cCase
    {
        const char* name;
        tBuses in;
        tBuses out;
        bool supported;
    };
    // Missing buses at the end are accepted and extra ones are not. A bus may be off only if its
    // entry allows it, which is true for the side chain but not for the output.
    const cCase cases[] = {
        {"stereo to stereo", {stereo}, {stereo}, true},
        {"mono to stereo", {mono}, {stereo}, true},
        {"fewer buses", {}, {stereo}, true},
        {"too many channels", {six}, {stereo}, false},
        {"side chain off", {stereo, off}, {stereo}, true},
        {"side chain mono", {stereo, mono}, {stereo}, true},
        {"side chain with mono main", {mono, mono}, {stereo}, false},
        {"output off", {stereo}, {off}, false},
        {"mono output", {stereo}, {mono}, false},
        {"too many buses", {stereo}, {stereo, stereo}, false},
    };
    auto filter = make(layouts(allowed));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout requested;
        requested.inputBuses = c.in;
        requested.outputBuses = c.out;
        // The free function and the filter's own method get the same list and must agree on each
        // request.
        EXPECT_EQ(isBusesLayoutAllowed(allowed, requested), c.supported);
        EXPECT_EQ(filter->isBusesLayoutSupported(requested), c.supported);
    }
}

TEST_F(JuceWrapFilterTest, StateRoundTripsThroughTheBlob)
{
    auto filter = makeStereo();
    // The blanks in one value and the empty last value check that the blob keeps where each entry
    // ends.
    core->fState = {{"A", "1"}, {"Name", "two words"}, {"Empty", ""}};
    juce::MemoryBlock blob;
    filter->getStateInformation(blob);

    // Cleared before the second core is made, so that what it holds at the end comes from the
    // blob.
    cores.bootState.clear();
    // From here on the core member means the second filter's core; the first filter is needed no
    // more once the blob is written.
    auto other = makeStereo();
    other->setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_EQ(core->fState, (PlugWrap::tStateMap{{"A", "1"}, {"Name", "two words"}, {"Empty", ""}}));

    // A refused blob (a key without value: the NUL of the literal ends the key) reaches no core.
    const char broken[] = "DRAVkey";
    other->setStateInformation(broken, sizeof broken);
    const auto calls = core->calls();
    // The one call comes from the good blob above, so the broken one was refused before it got to
    // the core.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setState"), 1);
}

TEST_F(JuceWrapFilterTest, NonNumericStateVersionIsRefusedWithoutAnException)
{
    auto filter = makeStereo();
    std::string blob;
    // The entries on either side of the version show how far the state was applied: A comes before
    // it and Z after it.
    PlugWrap::appendStateBlob({{"A", "1"}, {"StateVersion", "one"}, {"Z", "2"}}, blob);
    // Has to exist before the state is set, as it collects the lines traced from then on.
    DravelTest::cTraceCapture trace;
    EXPECT_NO_THROW(filter->setStateInformation(blob.data(), static_cast<int>(blob.size())));
    EXPECT_EQ(core->fState.at("A"), "1"); // applied before the refusal stays
    EXPECT_EQ(core->fState.count("Z"), 0u);
    // The end of the line is the text of the exception thrown by std::stod, which must be caught
    // and traced inside the call.
    EXPECT_EQ(trace.linesContaining("the state's version is no number: stod").size(), 1u);
}

TEST_F(JuceWrapFilterTest, CreatePluginFilterAlertsAndGivesNoProcessorWhenConstructionFails)
{
    auto presenter = std::make_shared<DravelTest::cScriptedPresenter>();
    QIM::setAlertPresenter(presenter);
    auto globals = std::make_shared<DravelTest::cFolderGlobals>();
    DravelTest::cGlobalsRegistration registration(globals);
    // Drops layouts that an earlier test may have loaded, so that the factory has to look for the
    // file and fails.
    resetBusLayoutsForTesting();
    EXPECT_EQ(createPluginFilter(), nullptr);
    ASSERT_EQ(presenter->messages.size(), 1u);
    // The alert is the general message followed by the name of the function and the text of the
    // exception. The exception itself must not leave the factory function, which has only a null
    // pointer to report failure to its caller.
    EXPECT_EQ(presenter->messages[0],
              QIM::getGeneralErrorMessage(false) +
                  "createPluginFilter exception: Could not find BusLayouts specification file!");

    // The key is written as ['in'] because in is a reserved word in Lua; out needs no quotes.
    globals->saveTextResource("app", "BusesLayout.lua", false,
                              "return { { ['in'] = { { 'Main', 'stereo', true, false } },"
                              " out = { { 'Main', 'stereo', true, false } } } }",
                              false);
    // There is no reset since the failure, so a failed search must not be remembered. The factory
    // returns a raw pointer that the caller owns.
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getTotalNumInputChannels(), 2);
    EXPECT_EQ(made->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(made->getBus(true, 0)->getName(), "Main");
    // The processor goes before the layouts it was made from are reset.
    made.reset();
    resetBusLayoutsForTesting();
    // The presenter is global, so it is removed here; later alerts would otherwise still go to
    // this test's script.
    QIM::setAlertPresenter(nullptr);
}

} // namespace
