// The engine's render path: the host exchange in process, one batch in RenderOneBatch, the transport and the
// procedures of the audio boot script. Placeholders until the render path is built: process hands the host
// silence, the transport calls change nothing and every procedure is unknown.

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"

#include <cstring>
#include <stdexcept>

void cDravelAudioEngine::process(int32_t numSamples, float* const* channels, int32_t numInputs, int32_t numOutputs,
                                 int32_t numMidiEvents, const PlugWrap::cMidiEvent* midiEvents)
{
    (void)numInputs;
    (void)numMidiEvents;
    (void)midiEvents;
    for (int32_t k = 0; k < numOutputs; ++k)
        if (channels[k] != nullptr && numSamples > 0)
            std::memset(channels[k], 0, static_cast<size_t>(numSamples) * sizeof(float));
}

void cDravelAudioEngine::RenderOneBatch() {}

void cDravelAudioEngine::updateTransport(float tempo, int32_t numerator, int32_t denominator, bool isPlaying,
                                         double ppqPosition, bool resync)
{
    (void)tempo;
    (void)numerator;
    (void)denominator;
    (void)isPlaying;
    (void)ppqPosition;
    (void)resync;
}

void cDravelAudioEngine::stopTransport() {}

void cDravelAudioEngine::proc(const std::string& name, const Diluculum::LuaValueList& args,
                              Diluculum::LuaValueList& results)
{
    (void)args;
    (void)results;
    throw std::runtime_error("No such proc (in audio): " + name);
}
