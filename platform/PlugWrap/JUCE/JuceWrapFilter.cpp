/*
 * Runs a plug-in core behind JUCE's processor interface. Construction declares the buses, creates
 * the core, reports its latency and mirrors its parameters in core order, so one index serves both
 * sides. In each audio block the play head, the MIDI and the channel pointers are turned into the
 * core's form before the core processes in place. The input is also fed to the latency lines that
 * the bypass path plays from. Most entry points return early when there is no proxy. Parameter
 * edits from the core go out through the JUCE parameter and come back through its listener call.
 */
#include "platform/PlugWrap/JUCE/JuceWrapFilter.h"

#include "dravel/DravelInstance/PlugState.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/PlugWrap/JUCE/JuceWrapEditorComponent.h"
#include "platform/PlugWrap/JUCE/StateBlob.h"
#include "platform/PlugWrap/JUCE/cPlugWrapRebootProxy.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The text goes in as an argument of "%s", so a percent sign in it cannot be read as a format. The
// check comes first because some callers are queried often.
void traceSignature(const char* signature)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "%s", signature);
}

// Two parameters keep the IDs that host projects saved before they were renamed.
juce::String parameterID(const juce::String& name)
{
    if (name == "S7 FLEX1 Cut Lo")
        return "S7 KICK1 Cut Lo";
    if (name == "S7 FLEX1 Cut Hi")
        return "S7 KICK1 Cut Hi";
    return name;
}

juce::String fromUTF8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Steps above this count mean a continuous parameter.
constexpr int kMaxChoiceSteps = 1000;

} // namespace

JuceWrapFilter::JuceWrapFilter() : JuceWrapFilter(getBusLayouts()) {}

// The base is initialised before the members, so makeBusesProperties reads busLayouts before it is
// moved from, and an empty list throws before a core or idle registration exists. The remaining
// order matters too: latency, idle rate and parameters are all asked of fPlug, which therefore has
// to be created first.
JuceWrapFilter::JuceWrapFilter(pBusLayouts busLayouts)
    : juce::AudioProcessor(makeBusesProperties(busLayouts)), fBusLayouts(std::move(busLayouts))
{
    fMidiEvents.fill(PlugWrap::cMidiEvent{0, 0x80, 0, 0, 0});
    const cBusTotals totals = getLargestBusTotals(*fBusLayouts);
    // Sized once for the largest layout, because processBlock uses this size as its capacity and
    // does not grow the vector on the audio thread.
    fChannels.assign(static_cast<size_t>(std::max(totals.fInputs, totals.fOutputs)), nullptr);

    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("JuceWrapFilter::JuceWrapFilter()");
    resetLastPosition();
    fPlug.reset(plugWrap_createInstance(this));
    // The rate matches the initial fSampleRate. A first prepareToPlay at 44100 thus sees no rate
    // change and relies on the latency reported here.
    setLatencySamples(fPlug->getLatencySamples(44100.0f));
    fUseLegacyAutomationParamIds = fPlug->isUsingLegacyAutomationParamIds();
    // The rate is turned into a period: an idle rate of 25 gives 40.
    cIdleHandler::registerIdler(this, 1000.0 / fPlug->getIdleRate());
    try {
        createParameters();
    } catch (...) {
        // No destructor runs for a processor that is not made: the idle tick must not keep it.
        cIdleHandler::unregisterIdler(this);
        throw;
    }
}

JuceWrapFilter::~JuceWrapFilter()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("virtual JuceWrapFilter::~JuceWrapFilter()");
    // Goes first, so that no later idle tick is directed at an object whose proxy is being
    // destroyed.
    cIdleHandler::unregisterIdler(this);
    // The parameters outlive this destructor (the base deletes them); their text functions see no proxy then.
    fPlug.reset();
}

// Only the first layout decides the number, names and default state of the buses; the others only
// widen what isBusesLayoutSupported accepts. Each bus starts with its maximum channel count.
juce::AudioProcessor::BusesProperties JuceWrapFilter::makeBusesProperties(const pBusLayouts& busLayouts)
{
    if (!busLayouts || busLayouts->empty())
        QIM_THROW(std::out_of_range("BusLayouts specification is empty"));
    const cBusLayout& first = busLayouts->front();
    BusesProperties properties;
    for (const auto& bus : first.fInputs)
        properties.addBus(true, bus.fBusName, juce::AudioChannelSet::canonicalChannelSet(bus.fMaxChannels),
                          bus.fActiveByDefault);
    for (const auto& bus : first.fOutputs)
        properties.addBus(false, bus.fBusName, juce::AudioChannelSet::canonicalChannelSet(bus.fMaxChannels),
                          bus.fActiveByDefault);
    return properties;
}

// Adds one JUCE parameter per core parameter, in the core's order. The edit methods and
// parameterValueChanged pass indices through unchanged, so skipping or reordering an entry here
// would make them address the wrong parameter.
void JuceWrapFilter::createParameters()
{
    const int count = fPlug->getParamCount();
    for (int i = 0; i < count; ++i) {
        const juce::String name = juce::String::fromUTF8(fPlug->getParamName(i));
        const float defaultValue = fPlug->getParamDefault(i);
        const int steps = fPlug->getParamSteps(i);
        juce::RangedAudioParameter* parameter = nullptr;
        // A count of zero or less is continuous as well, which leaves at least one step for the
        // division into choices below.
        if (steps > kMaxChoiceSteps || steps <= 0) {
            // The function is stored in the parameter and called later, hence the captured index
            // and the check of fPlug on each call. A maximumLength of 0 or less means no limit.
            auto textOf = [this, i](float value, int maximumLength) {
                if (!fPlug)
                    return juce::String();
                juce::String text = fromUTF8(fPlug->getParamAsText(i, value));
                return maximumLength > 0 ? text.substring(0, maximumLength) : text;
            };
            parameter = new juce::AudioParameterFloat(
                juce::ParameterID(parameterID(name)), name, juce::NormalisableRange<float>(0.0f, 1.0f), defaultValue,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(textOf)));
        } else {
            // One step is one choice, the text of 0.
            const float last = static_cast<float>(steps - 1);
            // The texts are sampled at evenly spaced normalised values: 3 steps ask for the texts
            // of 0, 0.5 and 1. With a single step, last is 0 and j / last would be 0 / 0, so 0 is
            // passed directly.
            juce::StringArray choices;
            for (int j = 0; j < steps; ++j)
                choices.add(fromUTF8(fPlug->getParamAsText(i, steps == 1 ? 0.0f : static_cast<float>(j) / last)));
            // Rounds to the nearest choice: with 5 steps a default of 0.5 becomes 0.5 * 4 = index
            // 2. The clamp keeps a default outside 0 to 1 within the list.
            const int defaultIndex = std::clamp(static_cast<int>(std::lround(defaultValue * last)), 0, steps - 1);
            parameter = new juce::AudioParameterChoice(juce::ParameterID(name), name, choices, defaultIndex);
        }
        // The base takes ownership, so the raw pointer must not be deleted here.
        addParameter(parameter);
        parameter->addListener(this);
    }
}

const juce::String JuceWrapFilter::getName() const
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("virtual const juce::String JuceWrapFilter::getName() const");
    return "QIM Tandrel";
}

// Two counters run side by side: position counts the channels of all buses, bufferChannel only
// those of enabled ones, since JUCE's buffer has no channels for a disabled bus. With stereo
// enabled, stereo disabled and mono enabled, the entries are buffer channels 0 and 1, two skipped
// or null, then buffer channel 2, and the result is 5. Were the mono bus disabled too, the result
// would be 2 while totalEntries stayed 5.
int JuceWrapFilter::mapBusChannels(bool isInput, float** entries, int capacity, juce::AudioBuffer<float>* buffer,
                                   bool overwriteDisabled, int* totalEntries) const
{
    int position = 0;
    int bufferChannel = 0;
    int upToLastEnabled = 0;
    const int busCount = getBusCount(isInput);
    for (int b = 0; b < busCount; ++b) {
        const Bus* bus = getBus(isInput, b);
        const bool enabled = bus->isEnabled();
        const int channels = enabled ? bus->getNumberOfChannels() : bus->getLastEnabledLayout().size();
        for (int c = 0; c < channels; ++c, ++position) {
            if (entries && position < capacity) {
                if (enabled)
                    entries[position] =
                        bufferChannel < buffer->getNumChannels() ? buffer->getWritePointer(bufferChannel) : nullptr;
                else if (overwriteDisabled)
                    entries[position] = nullptr;
            }
            if (enabled)
                ++bufferChannel;
        }
        if (enabled)
            upToLastEnabled = position;
    }
    if (totalEntries)
        *totalEntries = position;
    return std::min(upToLastEnabled, capacity);
}

// Passes the active channel counts and the rate to the core, then brings the reported latency and
// the delay lines up to date. Calling it again with the same rate and input count leaves the lines
// as they are.
void JuceWrapFilter::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("virtual void JuceWrapFilter::prepareToPlay(double, int)");
    if (!fPlug)
        return;
    const double oldSampleRate = fSampleRate;
    fSampleRate = sampleRate;
    const int capacity = static_cast<int>(fChannels.size());
    // Without entries the walk only counts, so no buffer is needed yet.
    const int outputs = mapBusChannels(false, nullptr, capacity, nullptr, false, nullptr);
    const int inputs = mapBusChannels(true, nullptr, capacity, nullptr, false, nullptr);
    fPlug->prepare(inputs, outputs, static_cast<float>(sampleRate), maximumExpectedSamplesPerBlock, isNonRealtime());

    const int latency = fPlug->getLatencySamples(static_cast<float>(sampleRate));
    const bool rateChanged = oldSampleRate != sampleRate;
    // The latency in samples is asked for per sample rate, so the host is told again only after a
    // change of rate.
    if (rateChanged)
        setLatencySamples(latency);
    // There is one line per input channel. A change of the input count alone also resizes and sets
    // up the lines, even when the rate stays the same.
    const size_t lines = static_cast<size_t>(std::max(getTotalNumInputChannels(), 0));
    if (rateChanged || fLatencyLines.size() != lines) {
        fLatencyLines.resize(lines);
        for (auto& line : fLatencyLines) {
            // The length is at least 1, also for a core that reports no latency.
            line.setMaxLength(std::max(latency, 1));
            line.setLength(std::max(latency, 1));
        }
    }
    // A MIDI status remembered from an earlier run must not be applied to the first bytes of the
    // next one.
    fRunningStatus = 0;
}

void JuceWrapFilter::releaseResources()
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("virtual void JuceWrapFilter::releaseResources()");
    if (fPlug)
        fPlug->stopTransport();
}

// Sets the stopped state at the origin, 120 bpm and 4/4, the same tempo and meter that
// updateTransport falls back to. The fields are filled in explicitly because an unset optional
// field would not compare equal to a host's zero.
void JuceWrapFilter::resetLastPosition()
{
    fLastPosition = {};
    fLastPosition.setBpm(120.0);
    fLastPosition.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
    fLastPosition.setTimeInSamples(0);
    fLastPosition.setTimeInSeconds(0.0);
    fLastPosition.setPpqPosition(0.0);
    fLastPosition.setPpqPositionOfLastBarStart(0.0);
    fLastPosition.setEditOriginTime(0.0);
}

// Tells the core about the transport only when the host's position differs from the remembered
// one. While playing, the remembered musical position is a prediction for the next block, which
// lets a jump be told from normal progress.
void JuceWrapFilter::updateTransport(int numSamples)
{
    juce::AudioPlayHead* playHead = getPlayHead();
    const juce::Optional<juce::AudioPlayHead::PositionInfo> position =
        playHead ? playHead->getPosition() : juce::nullopt;
    // With no play head or no position the core is not called; the reset makes the next position
    // be compared with the default state.
    if (!position) {
        resetLastPosition();
        return;
    }
    // These two move with every block without being a change of the transport.
    fLastPosition.setTimeInSeconds(position->getTimeInSeconds());
    fLastPosition.setPpqPositionOfLastBarStart(position->getPpqPositionOfLastBarStart());
    if (*position == fLastPosition)
        return;

    const bool playing = position->getIsPlaying();
    const double ppq = position->getPpqPosition().orFallback(0.0);
    const double lastPpq = fLastPosition.getPpqPosition().orFallback(0.0);
    // Starting to play counts as a jump. During playback a deviation of up to 1/64 quarter note,
    // about 7.8 ms at 120 bpm, is taken as rounding by the host. When stopped, any difference
    // counts.
    const bool jumped =
        playing ? !fLastPosition.getIsPlaying() || std::abs(ppq - lastPpq) > 1.0 / 64.0 : ppq != lastPpq;
    const double bpm = position->getBpm().orFallback(120.0);
    const auto timeSignature = position->getTimeSignature().orFallback(juce::AudioPlayHead::TimeSignature{4, 4});
    fPlug->updateTransport(static_cast<float>(bpm), timeSignature.numerator, timeSignature.denominator, playing, ppq,
                           jumped);
    fLastPosition = *position;
    if (playing)
        // The position the next block starts at when the host keeps playing.
        fLastPosition.setPpqPosition(ppq + bpm / 60.0 * (numSamples / fSampleRate));
}

// The core works in place: fChannels points into the host's buffer and serves as input and output
// at once. Transport and MIDI are prepared first, because both belong to the block about to be
// processed.
void JuceWrapFilter::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (!fPlug)
        return;
    const int numSamples = buffer.getNumSamples();
    updateTransport(numSamples);

    const int midiEvents = PlugWrap::convertMidiBuffer(midi, numSamples, fRunningStatus, fMidiEvents.data(),
                                                       static_cast<int>(fMidiEvents.size()));

    const int capacity = static_cast<int>(fChannels.size());
    int outputEntries = 0;
    // Outputs go first and write null for disabled buses, which also removes pointers left from
    // the previous block. The inputs then share the same array, and a disabled input bus leaves
    // the output's entry in place.
    const int outputs = mapBusChannels(false, fChannels.data(), capacity, &buffer, true, &outputEntries);
    const int inputs = mapBusChannels(true, fChannels.data(), capacity, &buffer, false, nullptr);

    // The smallest of the three counts is taken, so neither a missing line nor a missing buffer
    // channel is touched.
    const int lines =
        std::min({getTotalNumInputChannels(), static_cast<int>(fLatencyLines.size()), buffer.getNumChannels()});
    // Has to happen before process, which may overwrite the input in the same memory. Keeping the
    // lines filled lets processBlockBypassed start from recent input when the host switches to
    // bypass.
    for (int c = 0; c < lines; ++c)
        fLatencyLines[static_cast<size_t>(c)].write(buffer.getReadPointer(c), numSamples);

    fPlug->process(numSamples, fChannels.data(), inputs, outputs, midiEvents, fMidiEvents.data());

    // Channels past the output entries may still hold input, such as a side chain: with 2 output
    // entries and 4 buffer channels, 2 and 3 are silenced. A buffer still flagged as cleared is
    // already silent.
    if (!buffer.hasBeenCleared())
        for (int c = outputEntries; c < buffer.getNumChannels(); ++c)
            buffer.clear(c, 0, numSamples);
}

void JuceWrapFilter::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int inputs = getTotalNumInputChannels();
    const int outputs = getTotalNumOutputChannels();
    const int channels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    // The test for inputs comes first because it guards the modulo against zero. Channels that
    // fail the test get silence.
    auto delayed = [&](int c) {
        return inputs > 0 && c < outputs && c % inputs < static_cast<int>(fLatencyLines.size());
    };
    for (int c = 0; c < channels; ++c)
        if (!delayed(c))
            buffer.clear(c, 0, numSamples);
    float* const* samples = buffer.getArrayOfWritePointers();
    for (int s = 0; s < numSamples; ++s) {
        // From the top, so that outputs beyond the inputs read a line before its own channel advances it.
        for (int c = channels - 1; c >= 0; --c) {
            if (!delayed(c))
                continue;
            cLatencyLine& line = fLatencyLines[static_cast<size_t>(c % inputs)];
            // The input is saved before the output replaces it in the same sample slot; only a
            // channel that is itself an input then feeds its line.
            const float input = samples[c][s];
            samples[c][s] = line.current();
            if (c < inputs)
                line.write(input);
        }
    }
}

// The set of buses is fixed at construction. Hosts can change only channel counts and whether a
// bus is enabled, within the allowed layouts.
bool JuceWrapFilter::canAddBus(bool) const
{
    return false;
}

bool JuceWrapFilter::canRemoveBus(bool) const
{
    return false;
}

bool JuceWrapFilter::supportsMPE() const
{
    return false;
}

bool JuceWrapFilter::isMidiEffect() const
{
    return false;
}

// A fixed value that does not depend on the core or its parameters; hosts may use it to decide how
// long to keep processing after the input ends.
double JuceWrapFilter::getTailLengthSeconds() const
{
    return 30.0;
}

bool JuceWrapFilter::acceptsMidi() const
{
    traceSignature("virtual bool JuceWrapFilter::acceptsMidi() const");
    return true;
}

bool JuceWrapFilter::producesMidi() const
{
    traceSignature("virtual bool JuceWrapFilter::producesMidi() const");
    return true;
}

// With no bypass parameter, JUCE's wrappers handle a host bypass by calling processBlockBypassed.
juce::AudioProcessorParameter* JuceWrapFilter::getBypassParameter() const
{
    return nullptr;
}

juce::AudioProcessorEditor* JuceWrapFilter::createEditor()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("virtual juce::AudioProcessorEditor* JuceWrapFilter::createEditor()");
    // Also covers a missing proxy. JUCE takes ownership of the returned editor.
    if (!hasEditor())
        return nullptr;
    return new JuceWrapEditorComponent(this);
}

bool JuceWrapFilter::hasEditor() const
{
    return fPlug && fPlug->hasEditor();
}

int JuceWrapFilter::getNumPrograms()
{
    return 0;
}

int JuceWrapFilter::getCurrentProgram()
{
    return 0;
}

void JuceWrapFilter::setCurrentProgram(int) {}

const juce::String JuceWrapFilter::getProgramName(int)
{
    return {};
}

void JuceWrapFilter::changeProgramName(int, const juce::String&) {}

// Serialises the core's state map and appends it, so existing content of destData is kept. Without
// a proxy nothing is added.
void JuceWrapFilter::getStateInformation(juce::MemoryBlock& destData)
{
    traceSignature("virtual void JuceWrapFilter::getStateInformation(juce::MemoryBlock&)");
    if (!fPlug)
        return;
    PlugWrap::tStateMap state;
    fPlug->getState(state);
    std::string blob;
    PlugWrap::appendStateBlob(state, blob);
    destData.append(blob.data(), blob.size());
}

void JuceWrapFilter::setStateInformation(const void* data, int sizeInBytes)
{
    traceSignature("virtual void JuceWrapFilter::setStateInformation(const void*, int)");
    // The sign is checked before the cast to size_t, where -1 would turn into a huge length. Data
    // that cannot be parsed leaves the current state in place.
    if (!fPlug || sizeInBytes < 0)
        return;
    const std::optional<PlugWrap::tStateMap> state = PlugWrap::parseStateBlob(data, static_cast<size_t>(sizeInBytes));
    if (!state)
        return;
    // Host project data the core refuses (a "StateVersion" that is no number) must not leave a host callback.
    applyStateCatchingVersion(*fPlug, *state);
}

bool JuceWrapFilter::isBusesLayoutSupported(const BusesLayout& layout) const
{
    return fBusLayouts && isBusesLayoutAllowed(*fBusLayouts, layout);
}

// Opens the gesture that endEditParam closes, so a host can record the values set in between as
// one edit. An index outside the parameter list is ignored in all three methods.
bool JuceWrapFilter::beginEditParam(int index)
{
    traceSignature("virtual bool JuceWrapFilter::beginEditParam(int)");
    const auto& parameters = getParameters();
    if (index >= 0 && index < parameters.size())
        parameters[index]->beginChangeGesture();
    return true;
}

// The value is normalised. Notifying the host also calls the listeners, so the core receives the
// value through parameterValueChanged.
void JuceWrapFilter::setEditParam(int index, float value)
{
    traceSignature("virtual void JuceWrapFilter::setEditParam(int, float)");
    const auto& parameters = getParameters();
    if (index >= 0 && index < parameters.size())
        parameters[index]->setValueNotifyingHost(value);
}

void JuceWrapFilter::endEditParam(int index)
{
    traceSignature("virtual void JuceWrapFilter::endEditParam(int)");
    const auto& parameters = getParameters();
    if (index >= 0 && index < parameters.size())
        parameters[index]->endChangeGesture();
}

// The single path by which values from the host, the automation and setEditParam reach the core.
// It may run on whichever thread made the change, including the audio thread.
void JuceWrapFilter::parameterValueChanged(int parameterIndex, float newValue)
{
    if (fPlug)
        fPlug->setParam(parameterIndex, newValue);
}

void JuceWrapFilter::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "JuceWrapFilter::parameterGestureChanged(%d, %d)", parameterIndex,
                   gestureIsStarting ? 1 : 0);
}

// JUCE sets wrapperType when the processor is created. Formats without a case here, such as AUv3,
// are reported as unknown.
std::string JuceWrapFilter::getWrapperType()
{
    switch (wrapperType) {
    case wrapperType_Undefined:
        return PlugWrap::kWrapperTypeUndefined;
    case wrapperType_VST:
        return PlugWrap::kWrapperTypeVST;
    case wrapperType_VST3:
        return PlugWrap::kWrapperTypeVST3;
    case wrapperType_AudioUnit:
        return PlugWrap::kWrapperTypeAU;
    case wrapperType_AAX:
        return PlugWrap::kWrapperTypeAAX;
    case wrapperType_Standalone:
        return PlugWrap::kWrapperTypeStandalone;
    default:
        return PlugWrap::kWrapperTypeUnknown;
    }
}

std::string JuceWrapFilter::getDescription()
{
    return describeHost(juce::PluginHostType());
}

void JuceWrapFilter::reboot(PlugWrap::eRebootStyle) {}

PlugWrap::iHost* JuceWrapFilter::getInnerHost()
{
    return this;
}

void JuceWrapFilter::idle()
{
    if (fPlug)
        fPlug->idle();
}

// Inputs and outputs must both fit the same candidate: if one layout allows mono to mono and
// another stereo to stereo, mono to stereo is refused.
bool isBusesLayoutAllowed(const std::vector<cBusLayout>& allowed, const juce::AudioProcessor::BusesLayout& layout)
{
    auto accepts = [](const std::vector<cBusLayout::cChannelLayout>& buses,
                      const juce::Array<juce::AudioChannelSet>& requested) {
        // More buses than the candidate has are refused, while fewer are accepted and the absent
        // ones are not checked.
        if (requested.size() > static_cast<int>(buses.size()))
            return false;
        for (int j = 0; j < requested.size(); ++j) {
            const auto& bus = buses[static_cast<size_t>(j)];
            const int channels = requested.getReference(j).size();
            // Zero channels means a disabled bus, judged by fCanBeDisabled alone and not by the
            // range. A bus of 1 to 2 channels that cannot be disabled accepts 1 and 2 but refuses
            // 0 and 3.
            if (channels == 0 ? !bus.fCanBeDisabled : channels < bus.fMinChannels || channels > bus.fMaxChannels)
                return false;
        }
        return true;
    };
    return std::any_of(allowed.begin(), allowed.end(), [&](const cBusLayout& candidate) {
        return accepts(candidate.fInputs, layout.inputBuses) && accepts(candidate.fOutputs, layout.outputBuses);
    });
}

std::string describeHost(const juce::PluginHostType& host)
{
    return host.getHostDescription();
}

// JUCE's entry point for making the processor. Exceptions from construction end here as an alert
// and a null result, since they must not pass into the host.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Installed before anything that can fail.
    QIM::setAlertFunction(&QIM::alert);
    try {
        // The globals must exist before the core boots; held for the construction only.
        const pDravelGlobals globals = getDravelGlobals();
        return new JuceWrapFilter();
    } catch (const std::bad_alloc& e) {
        QIM::alert((QIM::getGeneralErrorMessage(true) + "createPluginFilter exception: " + e.what()).c_str());
    } catch (const std::exception& e) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "createPluginFilter exception: " + e.what()).c_str());
    } catch (...) {
        QIM::alert((QIM::getGeneralErrorMessage(false) + "createPluginFilterunknown exception").c_str());
    }
    return nullptr;
}
