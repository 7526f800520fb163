#pragma once
// libfluidsynth as the samplers' baseline (benchmarks that link it only): 48 kHz, polyphony 256, reverb and chorus
// off, one core, with Debian's General MIDI SoundFont (timgm6mb-soundfont) loaded when it is installed.

#include <fluidsynth.h>

class cBenchFluidSynth
{
public:
    static constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

    cBenchFluidSynth()
    {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_settings_setnum(fSettings, "synth.sample-rate", 48000.0);
        fluid_settings_setint(fSettings, "synth.reverb.active", 0);
        fluid_settings_setint(fSettings, "synth.chorus.active", 0);
        fluid_settings_setint(fSettings, "synth.polyphony", 256);
        fluid_settings_setint(fSettings, "synth.cpu-cores", 1);
        fSynth = new_fluid_synth(fSettings);
        fLoaded = fluid_synth_sfload(fSynth, kSoundFont, 1) != FLUID_FAILED;
    }
    ~cBenchFluidSynth()
    {
        delete_fluid_synth(fSynth);
        delete_fluid_settings(fSettings);
    }
    cBenchFluidSynth(const cBenchFluidSynth&) = delete;
    cBenchFluidSynth& operator=(const cBenchFluidSynth&) = delete;

    fluid_synth_t* synth() const { return fSynth; }
    bool loaded() const { return fLoaded; }

private:
    fluid_settings_t* fSettings = new_fluid_settings();
    fluid_synth_t* fSynth = nullptr;
    bool fLoaded = false;
};
