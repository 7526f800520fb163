#include "platform/audio/KDSampler/KPSlotParamTable.h"

#include "platform/audio/blocks/abcEffectBlock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Block {

const cKDSamplerParamName KDSamplerParamNames[kKPSlotParamCount] = {
    {"KPSelection", 0.0f},
    {"ReleaseKPSelection", 0.0f},
    {"ReleaseKPGain", 0.5f},
    {"PedalDownKPSelection", 0.0f},
    {"PedalDownKPGain", 0.5f},
    {"NoisesKPSelection", 0.0f},
    {"NoisesKPGain", 0.5f},
    {"Solo", 0.0f},
    {"Mute", 0.0f},
    {"Level", 0.7579823f},
    {"MicBalance", 0.5f},
    {"EnvFiltersEnable", 0.0f},
    {"ResponseEnable", 0.0f},
    {"Pitch_Enable", 0.0f},
    {"Pitch_Semitones", 0.0f},
    {"Pitch_Course", 0.5f},
    {"Pitch_OHRoomOffset", 0.5f},
    {"PitchEnv_Enable", 1.0f},
    {"PitchEnv_OffsetLevel", 0.5f},
    {"PitchEnv_Hold", 0.0f},
    {"PitchEnv_Release", 0.0f},
    {"PitchEnv_VelSens", 0.0f},
    {"PitchEnv_Curve", 0.0311228f},
    {"AmpEnv_Enable", 0.0f},
    {"AmpEnv_Attack", 0.0f},
    {"AmpEnv_AttackCurve", 0.5f},
    {"AmpEnv_AttackLevel", 1.0f},
    {"AmpEnv_Decay", 0.0f},
    {"AmpEnv_DecayCurve", 0.0311228f},
    {"AmpEnv_DecayLevel", 1.0f},
    {"AmpEnv_SustainHold", 1.0f},
    {"AmpEnv_SustainCurve", 0.5f},
    {"AmpEnv_SustainLevel", 1.0f},
    {"AmpEnv_Release", 1.0f},
    {"AmpEnv_ReleaseCurve", 0.0311228f},
    {"AmpEnv_ReleaseLevel", 0.0f},
    {"AmpEnv_Vel2Attack", 0.0f},
    {"Key2Volume", 0.5f},
    {"Filter_Enable", 0.0f},
    {"Filter_Type", 0.0f},
    {"Filter_Cutoff", 0.5f},
    {"Filter_XMod2Cutoff", 0.5f},
    {"Filter_Key2Cutoff", 0.5f},
    {"Filter_Vel2Cutoff", 0.5f},
    {"Filter_Resonance", 0.0f},
    {"Filter_Drive", 0.0f},
    {"FilterEnv_Enable", 1.0f},
    {"FilterEnv_Amount", 0.5f},
    {"FilterEnv_StartLevel", 0.5f},
    {"FilterEnv_Attack", 0.0f},
    {"FilterEnv_AttackCurve", 0.5f},
    {"FilterEnv_AttackLevel", 1.0f},
    {"FilterEnv_Decay", 0.5f},
    {"FilterEnv_DecayCurve", 0.0311228f},
    {"FilterEnv_DecayLevel", 0.5f},
    {"FilterEnv_SustainHold", 1.0f},
    {"FilterEnv_SustainCurve", 0.5f},
    {"FilterEnv_SustainLevel", 0.5f},
    {"FilterEnv_Release", 1.0f},
    {"FilterEnv_ReleaseCurve", 0.0311228f},
    {"FilterEnv_ReleaseLevel", 0.0f},
    {"FilterEnv_Vel2Amount", 0.0f},
    {"FilterEnv_Vel2Attack", 0.0f},
    {"FilterHiLo_Enable", 0.0f},
    {"FilterHiLo_LoFreq", 0.0f},
    {"FilterHiLo_HiFreq", 1.0f},
    {"NoteOffMode", 0.0f},
    {"MuteTime", 0.06f},
    {"HalfMuteTime", 0.24f},
    {"LongerCrossFadeForStrongLowKeys", 0.0f},
    {"AmpByVelMin", 0.0f},
    {"AmpByVelMax", 1.0f},
    {"AmpByVelCurve", 0.5f},
    {"LayerByVelMin", 0.0f},
    {"LayerByVelMax", 1.0f},
    {"LayerByVelCurve", 0.5f},
    {"ChannelMixer", 0.0f, true},
    {"RateShift", 0.5f},
    {"NoteTranspose", 0.0f},
    {"DisableReleaseFromKey", 128.0f},
    {"NoteRangeLow", 0.0f},
    {"NoteRangeHigh", 127.0f},
    {"SoftPedalAmount", 0.5f},
    {"TrigStyle", 0.0f},
    {"UseAlts", 1.0f},
    {"EQ_Enable", 0.0f},
    {"EQ_Band1_Freq", 0.0f},
    {"EQ_Band1_Gain", 0.5f},
    {"EQ_Band1_Q", 0.7f},
    {"EQ_Band2_Freq", 0.0f},
    {"EQ_Band2_Gain", 0.5f},
    {"EQ_Band2_Q", 0.7f},
    {"EQ_Band3_Freq", 0.0f},
    {"EQ_Band3_Gain", 0.5f},
    {"EQ_Band3_Q", 0.7f},
    {"EQ_Band4_Freq", 0.0f},
    {"EQ_Band4_Gain", 0.5f},
    {"EQ_Band4_Q", 0.7f},
    {"EQ_Band5_Freq", 0.0f},
    {"EQ_Band5_Gain", 0.5f},
    {"EQ_Band5_Q", 0.7f},
    {"EQ_Band6_Freq", 0.0f},
    {"EQ_Band6_Gain", 0.5f},
    {"EQ_Band6_Q", 0.7f},
    {"EQ_Band7_Freq", 0.0f},
    {"EQ_Band7_Gain", 0.5f},
    {"EQ_Band7_Q", 0.7f},
    {"EQ_Band8_Freq", 0.0f},
    {"EQ_Band8_Gain", 0.5f},
    {"EQ_Band8_Q", 0.7f},
    {"EQ_Band9_Freq", 0.0f},
    {"EQ_Band9_Gain", 0.5f},
    {"EQ_Band9_Q", 0.7f},
    {"EQ_Band10_Freq", 0.0f},
    {"EQ_Band10_Gain", 0.5f},
    {"EQ_Band10_Q", 0.7f},
    {"EQ_Band11_Freq", 0.0f},
    {"EQ_Band11_Gain", 0.5f},
    {"EQ_Band11_Q", 0.7f},
    {"EQ_Band12_Freq", 0.0f},
    {"EQ_Band12_Gain", 0.5f},
    {"EQ_Band12_Q", 0.7f},
    {"EQ_Env_Enable", 0.0f},
    {"EQ_Env_InitialLevel", 0.6666667f},
    {"EQ_Env_ReleaseTime", 0.0f},
    {"EQ_Env_ReleaseLevel", 0.6666667f},
    {"EQ_Env_Curve", 0.5f},
};

namespace {

float kpSlotDecibels(float x, double slope, double offset, float floor)
{
    if (!(x >= floor))
        return 0.0f;
    return KPClampToFloat(std::pow(10.0, (slope * x - offset - 1.0 / x) / 20.0));
}

} // namespace

float KPClampToFloat(double value)
{
    return static_cast<float>(std::clamp(value, -double(FLT_MAX), double(FLT_MAX)));
}

float KPSlotValue(eZVKPSlotParam parameter, float x)
{
    return finiteOr(x, KDSamplerParamNames[parameter].fDefault);
}

float KPdB18(float x)
{
    return kpSlotDecibels(x, 18.0, 7.0, 0.005f);
}

float KPdB40(float x)
{
    return kpSlotDecibels(x, 40.0, 29.0, 0.01f);
}

float KPdB25(float x)
{
    return kpSlotDecibels(x, 25.0, 24.0, 0.02f);
}

float KPHz(float x)
{
    return KPClampToFloat(20.0 * std::pow(1000.0, double(x)));
}

float KPCurve(float x)
{
    return x < 1e-5f ? 1e-5f : std::min(x, 0.99999f);
}

float KPEnvTime(float x)
{
    const double c = std::clamp(double(x), 0.0, 1.0);
    return static_cast<float>(0.35 * c * c / (0.65 - 0.3 * c * c));
}

float KPEnvRate(float seconds, float sampleRate, int framesPerStep)
{
    const double steps = double(seconds) * sampleRate / framesPerStep;
    return !(steps >= 0.01) ? 100.0f : static_cast<float>(1.0 / steps);
}

int KPRateShiftSemitones(float x)
{
    return static_cast<int>(std::clamp(std::trunc(25.0 * x - 12.5), -12.0, 12.0));
}

cKPPitchRatios KPPitchRatios(bool envFiltersEnable, bool pitchEnable, float semitones, float course, float ohRoomOffset)
{
    const double shift = double(semitones) / 12.0;
    if (!(envFiltersEnable && pitchEnable)) {
        const float ratio = KPClampToFloat(std::exp2(shift));
        return {ratio, ratio};
    }
    return {KPClampToFloat(std::exp2(course + shift)),
            KPClampToFloat(std::exp2(double(course) + ohRoomOffset + shift))};
}

float KPOnePoleCoefficient(float hz, float sampleRate)
{
    return static_cast<float>(1.0 - std::exp(-2.0 * M_PI * std::min(double(hz) / sampleRate, 0.49999)));
}

cKPHiLo KPHiLoCoefficients(bool on, float loHz, float hiHz, float sampleRate)
{
    if (!on)
        return {1.0f, 0.0f};
    const float rate = std::isfinite(sampleRate) && sampleRate != 0.0f ? sampleRate : 44100.0f;
    return {KPOnePoleCoefficient(std::max(loHz, hiHz), rate), KPOnePoleCoefficient(loHz, rate)};
}

void KPChannelMatrix(float gain, float pan, float width, float matrix[4])
{
    // Scripts may place a side far outside -1..1; the products then take the largest float.
    const double narrowed = std::min(std::fabs(double(width)), 1.0 - std::fabs(double(pan)));
    const double w = width > 0.0f ? narrowed : width < 0.0f ? -narrowed : 0.0;
    const double a = pan - w, b = pan + w;
    const auto left = [](double t) { return (1.0 - t) * (3.0 + t) / 4.0; };
    const auto right = [](double t) { return (1.0 + t) * (3.0 - t) / 4.0; };
    matrix[0] = KPClampToFloat(gain * left(a));
    matrix[1] = KPClampToFloat(gain * left(b));
    matrix[2] = KPClampToFloat(gain * right(a));
    matrix[3] = KPClampToFloat(gain * right(b));
}

} // namespace Block
