#include "platform/audio/EffectUnits/TapeSatPlugIn.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr const char* kTapeSatNames[] = {"Drive",    "LowStatus", "LowFreq", "LowWarmth", "HighStatus",
                                         "HighFreq", "HighComp",  "Bias",    "G.R."};
constexpr int kTapeSatParams = 8;
constexpr double kClipLimit = 1.4907119751;
constexpr double kClipTop = 0.9938079714775085;
// The least float at or above the limit, so that a float compare clips exactly the values the double one does.
constexpr float kClipLimitF = double(float(kClipLimit)) >= kClipLimit
                                  ? float(kClipLimit)
                                  : std::bit_cast<float>(std::bit_cast<uint32_t>(float(kClipLimit)) + 1u);

// A NaN keeps the stored value: one written by a script would otherwise silence every later block as NaN.
bool clampInto(float& stored, float value)
{
    if (std::isnan(value))
        return false;
    stored = std::clamp(value, 0.0f, 1.0f);
    return true;
}

void setLowPass(float& c0, float& c1, float corner, float inverseRate)
{
    const double t = std::tan(M_PI * double(corner) * double(inverseRate));
    const double a = 1.0 / (1.0 / t + 1.0);
    c0 = float(a);
    c1 = float(a * (1.0 - 1.0 / t));
}

void setHighPass(float& c0, float& c1, float corner, float inverseRate)
{
    const double t = std::tan(M_PI * double(corner) * double(inverseRate));
    const double a = 1.0 / (t + 1.0);
    c0 = float(a);
    c1 = float(a * (1.0 - t));
}

} // namespace

// Everything the frame loop reads that stays fixed for the block, in the loop's single precision.
struct TapeSatPlugIn::cBlockValues
{
    float fAttack;
    float fRelease;
    float fE;
    float fB;
    bool fLowOn;
    bool fHighOn;
    float fITarget;
    float fMTarget;
    float fCompensation;
    const float* fRow;
};

TapeSatPlugIn::TapeSatPlugIn()
{
    for (int i = 0; i < int(std::size(kTapeSatNames)); ++i)
        fNames.emplace(kTapeSatNames[i], i);
    TapeSat::powarr();
    recomputeAll();
    suspend();
}

int TapeSatPlugIn::FindParam(const std::string& name)
{
    const auto found = fNames.find(name);
    return found == fNames.end() ? -1 : found->second;
}

float* TapeSatPlugIn::field(int index)
{
    float* const fields[kTapeSatParams] = {&fDrive,      &fLowStatus, &fLowFreq,  &fLowWarmth,
                                           &fHighStatus, &fHighFreq,  &fHighComp, &fBias};
    return index >= 0 && index < kTapeSatParams ? fields[index] : nullptr;
}

float TapeSatPlugIn::param(int index) const
{
    return *const_cast<TapeSatPlugIn*>(this)->field(index);
}

void TapeSatPlugIn::SetParam(int index, float value)
{
    setParameter(index, value);
}

void TapeSatPlugIn::setParameter(int index, float value)
{
    float* stored = field(index);
    if (stored == nullptr || !clampInto(*stored, value))
        return;
    switch (index) {
    case 0:
        fDriveGain = 0.5f * std::exp2(8.0f * fDrive);
        break;
    case 2:
    case 5:
        recomputeAll();
        setCoefficients();
        break;
    case 3:
    case 6:
    case 7:
        recomputeAll();
        break;
    default:
        break;
    }
}

void TapeSatPlugIn::recomputeAll()
{
    fDriveGain = 0.5f * std::exp2(8.0f * fDrive);
    fHighCorner = 2500.0f + 2500.0f * fHighFreq * fHighFreq;
    fHighCompression = std::pow(0.595f, fHighComp);
    fTableRow = int32_t(fHighComp * 15.0f);
    fBiasGain = 0.25f * std::exp2(4.0f * fBias);
    fInverseBiasGain = 1.0f / fBiasGain;
    const float lowShape = 0.167f + 0.167f * fLowFreq;
    fLowCorner = 50.0f + 450.0f * lowShape * lowShape;
    fWarmthAttenuation = std::pow(10.0f, fLowWarmth * 0.25f * -1.2f);
    fWarmthBase = float((36.9 * double(fLowWarmth) * double(fLowWarmth) + 0.1) * 0.65);
    fWarmthGain = 10.0f / (std::pow(fWarmthBase, 0.65f) * 4.466835921509632f);
}

void TapeSatPlugIn::setCoefficients()
{
    for (cChannel& c : fChannels) {
        setLowPass(c.fRecords[0].fC0, c.fRecords[0].fC1, fLowCorner, fInverseSampleRate);
        setLowPass(c.fRecords[1].fC0, c.fRecords[1].fC1, 1.9f * fLowCorner, fInverseSampleRate);
        setLowPass(c.fRecords[2].fC0, c.fRecords[2].fC1, fLowCorner, fInverseSampleRate);
        setHighPass(c.fRecords[3].fC0, c.fRecords[3].fC1, fHighCorner, fInverseSampleRate);
        setHighPass(c.fRecords[4].fC0, c.fRecords[4].fC1, fHighCorner, fInverseSampleRate);
    }
}

void TapeSatPlugIn::clearStates()
{
    fGainReduction = fGainRatio = 1.0f;
    for (cChannel& c : fChannels) {
        c.fV = c.fS = 0.0f;
        for (cRecord& r : c.fRecords)
            r.fIn = r.fOut = 1e-6f;
    }
}

void TapeSatPlugIn::snapGlides()
{
    fSmoothedDrive = fDriveGain;
    fI = fWarmthGain * fWarmthAttenuation;
    fM = 6.0f * fWarmthBase;
}

void TapeSatPlugIn::suspend()
{
    clearStates();
    setCoefficients();
}

void TapeSatPlugIn::resume()
{
    SetSilenceHold(11025);
    for (int i = 0; i < kTapeSatParams; ++i)
        clampInto(*field(i), *field(i));
    recomputeAll();
    setCoefficients();
    snapGlides();
}

void TapeSatPlugIn::ResetAudio(float sampleRate, int, bool)
{
    if (fActive) {
        suspend();
        fActive = false;
    }
    if (!(sampleRate >= 20000.0f && sampleRate <= 200000.0f))
        sampleRate = 44100.0f;
    fInverseSampleRate = 1.0f / sampleRate;
}

void TapeSatPlugIn::SoftResetAudio()
{
    clearStates();
    SetSilenceHold(int32_t(fSampleRate * 0.25f));
    snapGlides();
}

float TapeSatPlugIn::GetFeedback(int)
{
    return 20.0f * std::log10(fGainReduction);
}

TapeSatPlugIn::cBlockValues TapeSatPlugIn::blockValues() const
{
    cBlockValues b{};
    const double w = double(fHighCorner) * double(fInverseSampleRate);
    b.fAttack = float(1.0 - std::pow(0.29290000000000005, w));
    b.fRelease = float(1.0 - std::pow(0.29290000000000005, 0.02 * w));
    const double warm = 1.0 - double(fLowWarmth);
    b.fE = float(warm * warm * 0.43 + 0.07);
    b.fB = 1.0f - std::pow(0.9999f, fInverseSampleRate * 44100.0f);
    b.fLowOn = int32_t(fLowStatus + 0.5f) != 0;
    b.fHighOn = int32_t(fHighStatus + 0.5f) != 0;
    b.fITarget = fWarmthGain * fWarmthAttenuation;
    b.fMTarget = 6.0f * fWarmthBase;
    b.fCompensation = float(double(fInverseBiasGain) * 0.03125);
    b.fRow = TapeSat::powarr()[size_t(fTableRow)].data();
    return b;
}

// Single precision throughout: a double round trip per step sat on the serial filter and envelope chains and cost
// more than the half-ulp per step it saves.
template <int Channels> void TapeSatPlugIn::processFrames(float** inputs, float** outputs, int frames)
{
    const cBlockValues b = blockValues();
    const auto glide = [](float value, float target, float rate, float k) {
        return value + (target - value) * rate + k;
    };
    for (int i = 0; i < frames; ++i) {
        const float k = fNoise.next();
        fI = glide(fI, b.fITarget, 0.015625f, k);
        fM = glide(fM, b.fMTarget, 0.015625f, k);
        fSmoothedDrive = glide(fSmoothedDrive, fDriveGain, 0.03125f, k);
        float x[2];
        float level = 0.0f;
        for (int ch = 0; ch < Channels; ++ch) {
            x[ch] = inputs[ch][i] + k;
            level += std::fabs(x[ch]);
        }
        if (level > 1e-6f)
            fSilenceCounter = fSilenceHold;
        if (fSilenceCounter <= 0) {
            for (int ch = 0; ch < 2; ++ch)
                outputs[ch][i] = 0.0f;
            continue;
        }
        float a[2];
        float ratio = 0.0f;
        float outLevel = 0.0f;
        for (int ch = 0; ch < Channels; ++ch) {
            cChannel& c = fChannels[ch];
            float v = x[ch] * fSmoothedDrive;
            if (b.fLowOn) {
                const float y1 = c.fRecords[0].lowPass(v, k);
                const float y2 = c.fRecords[2].lowPass(y1, 0.0f);
                c.fV = y2 > c.fV ? y2 : c.fV + (y2 - c.fV) * b.fE;
                const float z = c.fV * fM / (std::fabs(c.fV) + 5.0f);
                const float w = c.fRecords[1].lowPass(z, k);
                v = v - y2 + w * fI;
            }
            if (b.fHighOn) {
                const float h1 = c.fRecords[3].highPass(v, k);
                const float h2 = c.fRecords[4].highPass(h1, 0.0f);
                const float u = h2 * fHighCompression;
                const float magnitude = std::fabs(u);
                c.fS += (magnitude - c.fS) * (magnitude > c.fS ? b.fAttack : b.fRelease);
                const float bx = fBiasGain * (c.fS * 0.5f);
                const float y = bx / (bx + 1.0f) * 4094.0f;
                const auto n = int32_t(y);
                const float f = y - float(n);
                const float t = b.fRow[n] + (b.fRow[n + 1] - b.fRow[n]) * f;
                v = v - h2 + t * (u * b.fCompensation / c.fS);
            }
            a[ch] = v >= kClipLimitF ? float(kClipTop) : v <= -kClipLimitF ? float(-kClipTop) : v - 0.15f * v * v * v;
            const float r = (std::fabs(a[ch]) + 1e-4f) / (std::fabs(v) + 1e-4f);
            ratio = ch == 0 ? r : std::min(ratio, r);
            outLevel += std::fabs(a[ch]);
        }
        fGainRatio = ratio < fGainRatio ? ratio : fGainRatio + (ratio - fGainRatio) * b.fB;
        if (outLevel < 1e-6f)
            --fSilenceCounter;
        else
            fSilenceCounter = fSilenceHold;
        outputs[0][i] = a[0];
        outputs[1][i] = a[Channels - 1];
    }
    fGainReduction = fGainRatio;
}

void TapeSatPlugIn::processReplacingMono(float** inputs, float** outputs, int frames)
{
    processFrames<1>(inputs, outputs, frames);
}

void TapeSatPlugIn::processReplacingStereo(float** inputs, float** outputs, int frames)
{
    processFrames<2>(inputs, outputs, frames);
}

void TapeSatPlugIn::Process(int frames, bool bypass, bool& silent, float* left, float* right)
{
    if (bypass) {
        if (fActive) {
            suspend();
            fActive = false;
        }
        return;
    }
    if (!fActive) {
        resume();
        fActive = true;
    }
    if (silent)
        return;
    float* channels[2] = {left, right};
    if (left == right)
        processReplacingMono(channels, channels, frames);
    else
        processReplacingStereo(channels, channels, frames);
    silent = false;
}

std::shared_ptr<iAEPlug> CreateTapeSatPlugIn()
{
    return std::make_shared<TapeSatPlugIn>();
}
