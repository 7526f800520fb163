#pragma once
// JUCE's synthesiser with sampler voices over one sound of a reader's data, answering every note (root note 60):
// the baseline of the drum sampler's benchmarks.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

inline void setUpJuceSampler(juce::Synthesiser& synth, int voices, juce::AudioFormatReader& reader, double maxSeconds)
{
    for (int i = 0; i < voices; ++i)
        synth.addVoice(new juce::SamplerVoice());
    juce::BigInteger notes;
    notes.setRange(0, 128, true);
    synth.addSound(new juce::SamplerSound("bench", reader, notes, 60, 0.0, 0.1, maxSeconds));
    synth.setCurrentPlaybackSampleRate(44100.0);
}
