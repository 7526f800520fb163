#pragma once
// The JUCE audio processor that hosts the framework core: JUCE's processor calls (prepare, audio and MIDI blocks,
// parameters, state) become iPlug calls on the reboot proxy, and the core gets the iHost services (parameter
// gestures, wrapper type, host description) from here. Made by createPluginFilter; owned by whoever hosts it (the
// standalone window or a plug-in host).

#include "platform/PlugWrap/JUCE/MidiConversion.h"
#include "platform/PlugWrap/JUCE/cIdleHandler.h"
#include "platform/PlugWrap/JUCE/cLatencyLine.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/audio/api/cBusLayout.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

class JuceWrapFilter : public juce::AudioProcessor,
                       public juce::ChangeBroadcaster,
                       public PlugWrap::iHost,
                       public juce::AudioProcessorParameter::Listener,
                       public iIdler
{
public:
    // Over the process's bus layouts (getBusLayouts).
    JuceWrapFilter();
    // Over the given layouts; none (an empty list) throws std::out_of_range.
    explicit JuceWrapFilter(pBusLayouts busLayouts);
    ~JuceWrapFilter() override;
    JuceWrapFilter(const JuceWrapFilter&) = delete;
    JuceWrapFilter& operator=(const JuceWrapFilter&) = delete;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool canAddBus(bool isInput) const override;
    bool canRemoveBus(bool isInput) const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    // PlugWrap::iHost
    bool beginEditParam(int index) override;
    void setEditParam(int index, float value) override;
    void endEditParam(int index) override;

    // juce::AudioProcessorParameter::Listener
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    // PlugWrap::iHost
    std::string getWrapperType() override;
    std::string getDescription() override;
    // The proxy carries reboots out itself.
    void reboot(PlugWrap::eRebootStyle style) override;
    PlugWrap::iHost* getInnerHost() override;

    // iIdler
    void idle() override;

    // The proxy, for tests and the editor; null when there is none.
    PlugWrap::iPlug* getPlug() const { return fPlug.get(); }
    bool isUsingLegacyAutomationParamIds() const { return fUseLegacyAutomationParamIds; }

private:
    static BusesProperties makeBusesProperties(const pBusLayouts& busLayouts);
    void createParameters();
    void resetLastPosition();
    void updateTransport(int numSamples);
    // Walks the buses of one direction: the count of channel entries up to the last enabled bus. With entries,
    // also writes one entry per channel (a buffer channel of an enabled bus, or null for a disabled one when
    // overwriteDisabled is set) at most capacity.
    int mapBusChannels(bool isInput, float** entries, int capacity, juce::AudioBuffer<float>* buffer,
                       bool overwriteDisabled, int* totalEntries) const;

    std::unique_ptr<PlugWrap::iPlug> fPlug;
    // The audio callbacks' own: prepareToPlay and the audio callbacks never run at once.
    juce::AudioPlayHead::PositionInfo fLastPosition;
    std::array<PlugWrap::cMidiEvent, PlugWrap::kMaxMidiEvents> fMidiEvents;
    double fSampleRate = 44100.0;
    pBusLayouts fBusLayouts;
    uint8_t fRunningStatus = 0;
    std::vector<cLatencyLine> fLatencyLines;
    std::vector<float*> fChannels;
    bool fUseLegacyAutomationParamIds = false;
};

// True when some allowed layout accepts both the requested input buses and the requested output buses.
bool isBusesLayoutAllowed(const std::vector<cBusLayout>& allowed, const juce::AudioProcessor::BusesLayout& layout);

// The host application's name as JUCE's host detection describes it ("Unknown" when not recognised).
std::string describeHost(const juce::PluginHostType& host);
