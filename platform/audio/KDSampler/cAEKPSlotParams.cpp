#include "platform/audio/KDSampler/cAEKPSlotParams.h"

#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/audio/dsp/SaturatingInt.h"
#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/ZVExceptions.h"
#include "platform/common/model/MetaParams.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace Block {

namespace {

// Scripts write the store's "SampleRate" too: what is no finite rate of at least 0 reads as 0, which the fade
// steps and the band limit take as 44100 and the envelopes as an instant jump.
float kpParamsUsableRate(float sampleRate)
{
    return std::isfinite(sampleRate) && sampleRate >= 0.0f ? sampleRate : 0.0f;
}

float kpParamsFadeStep(float seconds, float sampleRate)
{
    const double rate = sampleRate != 0.0f ? sampleRate : 44100.0;
    return KPClampToFloat(2.0 / (std::max(double(seconds), 1e-6) * rate));
}

float kpParamsAffine(float x, double scale, double offset)
{
    return KPClampToFloat(scale * x + offset);
}

float kpParamsEQLevel(float x)
{
    return KPClampToFloat((double(x) - 2.0 / 3.0) / (2.0 / 3.0));
}

// Envelope segment times in seconds from their model values: times that start at 0 and times of at least 5 ms.
float kpParamsTime(float x, double span)
{
    return static_cast<float>(KPEnvTime(x) * span);
}
float kpParamsTimeFrom5ms(float x, double span)
{
    return static_cast<float>(KPEnvTime(x) * span + 0.005);
}

} // namespace

cAEKPSlotParams::cAEKPSlotParams(cAEKPSlot& slot, const cCreateArguments& arguments, iOwnerCallbacks* owner,
                                 const std::vector<std::string>& channelNames)
    : fStore(arguments.fStore), fParamPrefix(arguments.fParamPrefix), fSlot(slot), fGlobals(arguments.fGlobals),
      fOwner(owner)
{
    fPitchEnv.fCurves[0] = 0.5f;
    fEQEnv.fCurves[0] = 0.5f;
    paramInit(channelNames, arguments.fObserverHandle2, arguments.fAddToSets, arguments.fAddToStateSet);
}

cAEKPSlotParams::~cAEKPSlotParams()
{
    // The usage counts are held under the installed flags; a routing change still waiting is dropped with them.
    fRecordedSourceBits.store(-1);
    for (int kind = 0; kind < kKinds; ++kind) {
        const int old = fRequestedKitPieceIds[size_t(kind)].exchange(0);
        if (old != 0 && gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "UpdateKitPieceId from %d to %d", old, 0);
    }
    for (int kind = 0; kind < kKinds; ++kind)
        UpdateStacksPointer(eAEMultiSamplesPerSlot(kind), nullptr);
}

int cAEKPSlotParams::registerValue(const std::shared_ptr<Model::iObserverHandle>& handle, const std::string& group,
                                   const std::string& name, float defaultValue, bool isString, int userId,
                                   bool addToSets, bool addToStateSet)
{
    int id = -1;
    if (isString) {
        id = fStore->nameToId(name.c_str());
        if (id == -1)
            id = fStore->create(name.c_str(), 1);
    } else {
        id = fStore->createWithFloat(name.c_str(), defaultValue);
    }
    fStore->addListener(handle, id, userId, this, false);
    ++fListenerCount;
    objectChanged(id, userId);
    if (isString)
        initMetaParams(fStore, addToSets, group, name, "", addToStateSet);
    else
        initMetaParams(fStore, addToSets, group, name, defaultValue, addToStateSet);
    return id;
}

void cAEKPSlotParams::paramInit(const std::vector<std::string>& channelNames,
                                const std::shared_ptr<Model::iObserverHandle>& handle, bool addToSets,
                                bool addToStateSet)
{
    fSampleRateId = fStore->create("SampleRate", 0);
    fStore->addListener(handle, fSampleRateId, 0, this, false);
    UpdateSampleRate(fStore->getFloat(fSampleRateId));

    const std::string group = fParamPrefix + fSlot.fName;
    // Every name is built in one buffer after the group's prefix.
    std::string name = group + "_";
    const size_t base = name.size();
    const auto named = [&](std::string_view part, const char* suffix) -> const std::string& {
        name.resize(base);
        return name.append(part).append(suffix);
    };
    for (int n = 0; n < kKPSlotParamCount; ++n) {
        const cKDSamplerParamName& p = KDSamplerParamNames[n];
        registerValue(handle, group, named(p.fName, ""), p.fDefault, p.fIsString, n, addToSets, addToStateSet);
    }
    const size_t channels = std::min(channelNames.size(), size_t(kMixerChannels));
    for (size_t c = 0; c < channels; ++c)
        for (int k = 0; k < 4; ++k)
            registerValue(handle, group, named(channelNames[c], kKPChannelSuffixes[k]), kKPChannelDefaults[k], false,
                          kKPSlotParamCount + 4 * int(c) + k, addToSets, addToStateSet);

    // No kit piece is in use yet, so the flags of the routing just applied have nothing to move.
    fRecordedSourceBits.store(-1);
    for (int i = 0; i < kChannels; ++i) {
        fChannelMixerMapping[size_t(i)] = i;
        fOutputChannels[size_t(i)] = fSlot.fChannelMap[size_t(i)];
    }
    for (int i = 0; i < kSources; ++i)
        VemiThreads::AtomicInt::assign(&fSourceInUse[i], 1);
    fAnySourceInUse.store(true);

    fPitchEnv.fLoopStart = fPitchEnv.fLoopEnd = 2;
    fEQEnv.fLoopStart = fEQEnv.fLoopEnd = 1;
    updateNoteOffMode(fNoteOffMode);
}

void cAEKPSlotParams::objectChanged(int objectId, int userId)
{
    if (objectId == fSampleRateId) {
        UpdateSampleRate(fStore->getFloat(objectId));
        return;
    }
    if (userId == kKP_ChannelMixer) {
        // The text is the script's: a bad one is traced where it is thrown and changes nothing.
        try {
            UpdateChannelMixer(objectId);
        } catch (const xZVFormatException&) {
        }
        return;
    }
    UpdateParam(fSampleRate, eZVKPSlotParam(userId), fStore->getFloat(objectId));
}

void cAEKPSlotParams::updateSelection(eAEMultiSamplesPerSlot kind, float value)
{
    const int id = saturatingInt(value, 0);
    const int old = fRequestedKitPieceIds[size_t(kind)].load();
    if (id == old && id == fCurrentKitPieceIds[size_t(kind)].load())
        return;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "UpdateKitPieceId from %d to %d", old, id);
    fRequestedKitPieceIds[size_t(kind)].store(id);
}

void cAEKPSlotParams::updatePitchRatios()
{
    const cKPPitchRatios ratios =
        KPPitchRatios(fEnvFiltersEnable, fPitchEnable, fPitchSemitones, fPitchCourse, fPitchOHRoomOffset);
    fDirectPitchRatio = ratios.fDirect;
    fOHRoomPitchRatio = ratios.fOHRoom;
}

void cAEKPSlotParams::updateHiLo()
{
    const cKPHiLo hiLo = KPHiLoCoefficients(fEnvFiltersEnable && fHiLoEnable, fHiLoLoFreq, fHiLoHiFreq, fSampleRate);
    fHiLoLowPass = hiLo.fLowPass;
    fHiLoHighPass = hiLo.fHighPass;
}

void cAEKPSlotParams::updateNoteOffMode(bool on)
{
    fNoteOffMode = on;
    const int sustain = on ? 3 : 4;
    fAmpEnv.fLoopStart = fAmpEnv.fLoopEnd = sustain;
    fFilterEnv.fLoopStart = fFilterEnv.fLoopEnd = sustain;
}

void cAEKPSlotParams::updateChannelValue(int channel, int suffix, float value)
{
    cChannelRecord& record = fChannels[channel];
    const float x = finiteOr(value, kKPChannelDefaults[suffix]);
    switch (suffix) {
    case 0:
        record.fGain = record.fSign * KPdB18(x);
        break;
    case 1:
        record.fPan = kpParamsAffine(x, 2.0, -1.0);
        break;
    case 2:
        record.fWidth = kpParamsAffine(x, 2.0, -1.0);
        break;
    default:
        record.fSign = x > 0.5f ? -1.0f : 1.0f;
        record.fGain = record.fSign * std::fabs(record.fGain);
        break;
    }
    KPChannelMatrix(record.fGain, record.fPan, record.fWidth, record.fMatrix);
}

void cAEKPSlotParams::UpdateParam(float sampleRate, eZVKPSlotParam parameter, float value)
{
    if (parameter >= kKPSlotParamCount) {
        const int index = parameter - kKPSlotParamCount;
        if (index < 4 * kMixerChannels)
            updateChannelValue(index / 4, index % 4, value);
        return;
    }
    if (parameter < 0)
        return;
    const float x = KPSlotValue(parameter, value);
    if (parameter >= kKP_EQ_Band1_Freq && parameter <= kKP_EQ_Band12_Q) {
        const int band = (parameter - kKP_EQ_Band1_Freq) / 3;
        switch ((parameter - kKP_EQ_Band1_Freq) % 3) {
        case 0:
            fEQFreqs[band] = x <= 0.0f ? 0.0f : KPHz(x);
            break;
        case 1:
            fEQGains[band] = x;
            break;
        default:
            fEQQs[band] = x;
            break;
        }
        return;
    }
    switch (parameter) {
    case kKP_KPSelection:
        updateSelection(kAEMainHit, x);
        break;
    case kKP_ReleaseKPSelection:
        updateSelection(kAERelease, x);
        break;
    case kKP_PedalDownKPSelection:
        updateSelection(kAEPedalDown, x);
        break;
    case kKP_NoisesKPSelection:
        updateSelection(kAENoises, x);
        break;
    case kKP_ReleaseKPGain:
        fReleaseGain = KPdB18(x);
        break;
    case kKP_PedalDownKPGain:
        fPedalDownGain = KPdB18(x);
        break;
    case kKP_NoisesKPGain:
        fNoisesGain = KPdB18(x);
        break;
    case kKP_Solo:
        fSolo = KPOn(x);
        fOwner->UpdateSoloState();
        break;
    case kKP_Mute:
        fMute = KPOn(x);
        break;
    case kKP_Level:
        fLevelGain = KPdB40(x);
        break;
    case kKP_MicBalance:
        fMicBalance = x;
        break;
    case kKP_EnvFiltersEnable:
        fEnvFiltersEnable = KPOn(x);
        updatePitchRatios();
        updateHiLo();
        break;
    case kKP_ResponseEnable:
        fResponseEnable = KPOn(x);
        break;
    case kKP_Pitch_Enable:
        fPitchEnable = KPOn(x);
        updatePitchRatios();
        break;
    case kKP_Pitch_Semitones:
        fPitchSemitones = x;
        updatePitchRatios();
        break;
    case kKP_Pitch_Course:
        fPitchCourse = kpParamsAffine(x, 2.0, -1.0);
        updatePitchRatios();
        break;
    case kKP_Pitch_OHRoomOffset:
        fPitchOHRoomOffset = kpParamsAffine(x, 2.0, -1.0);
        updatePitchRatios();
        break;
    case kKP_PitchEnv_Enable:
        fPitchEnvEnable = KPOn(x);
        break;
    case kKP_PitchEnv_OffsetLevel:
        fPitchEnvOffset = kpParamsAffine(x, 4.0, -2.0);
        fPitchEnv.fLevels[0] = fPitchEnv.fLevels[1] = fPitchEnvOffset;
        fPitchEnv.fLevels[2] = 0.0f;
        break;
    case kKP_PitchEnv_Hold:
        fPitchEnvHold = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_PitchEnv_Release:
        fPitchEnvRelease = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_PitchEnv_VelSens:
        fPitchEnvVelSens = x;
        break;
    case kKP_PitchEnv_Curve:
        fPitchEnv.fCurves[1] = KPCurve(x);
        break;
    case kKP_AmpEnv_Enable:
        fAmpEnvEnable = KPOn(x);
        break;
    case kKP_AmpEnv_Attack:
        fAmpEnvAttack = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_AmpEnv_Decay:
        fAmpEnvDecay = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_AmpEnv_SustainHold:
        fAmpEnvSustainHold = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_AmpEnv_Release:
        fAmpEnvRelease = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_AmpEnv_AttackCurve:
        fAmpEnv.fCurves[0] = KPCurve(x);
        break;
    case kKP_AmpEnv_DecayCurve:
        fAmpEnv.fCurves[1] = KPCurve(x);
        break;
    case kKP_AmpEnv_SustainCurve:
        fAmpEnv.fCurves[2] = KPCurve(x);
        break;
    case kKP_AmpEnv_ReleaseCurve:
        fAmpEnv.fCurves[3] = KPCurve(x);
        break;
    case kKP_AmpEnv_AttackLevel:
        fAmpEnv.fLevels[1] = KPdB25(x);
        break;
    case kKP_AmpEnv_DecayLevel:
        fAmpEnv.fLevels[2] = KPdB25(x);
        break;
    case kKP_AmpEnv_SustainLevel:
        fAmpEnv.fLevels[3] = KPdB25(x);
        break;
    case kKP_AmpEnv_ReleaseLevel:
        fAmpEnv.fLevels[4] = x;
        break;
    case kKP_AmpEnv_Vel2Attack:
        fAmpEnvVel2Attack = x;
        break;
    case kKP_Key2Volume:
        fKey2Volume = x;
        break;
    case kKP_Filter_Enable:
        fFilterEnable = KPOn(x);
        break;
    case kKP_Filter_Type:
        fFilterType = x;
        break;
    case kKP_Filter_Cutoff:
        fFilterCutoff = x;
        break;
    case kKP_Filter_XMod2Cutoff:
        fFilterXMod2Cutoff = x;
        break;
    case kKP_Filter_Key2Cutoff:
        fFilterKey2Cutoff = x;
        break;
    case kKP_Filter_Vel2Cutoff:
        fFilterVel2Cutoff = x;
        break;
    case kKP_Filter_Resonance:
        fFilterResonance = x;
        break;
    case kKP_Filter_Drive:
        fFilterDrive = x;
        break;
    case kKP_FilterEnv_Enable:
        fFilterEnvEnable = KPOn(x);
        break;
    case kKP_FilterEnv_Amount:
        fFilterEnvAmount = x;
        break;
    case kKP_FilterEnv_StartLevel:
        fFilterEnv.fLevels[0] = x;
        break;
    case kKP_FilterEnv_AttackLevel:
        fFilterEnv.fLevels[1] = x;
        break;
    case kKP_FilterEnv_DecayLevel:
        fFilterEnv.fLevels[2] = x;
        break;
    case kKP_FilterEnv_SustainLevel:
        fFilterEnv.fLevels[3] = x;
        break;
    case kKP_FilterEnv_ReleaseLevel:
        fFilterEnv.fLevels[4] = x;
        break;
    case kKP_FilterEnv_Attack:
        fFilterEnvAttack = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_FilterEnv_Decay:
        fFilterEnvDecay = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_FilterEnv_SustainHold:
        fFilterEnvSustainHold = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_FilterEnv_Release:
        fFilterEnvRelease = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_FilterEnv_AttackCurve:
        fFilterEnv.fCurves[0] = KPCurve(x);
        break;
    case kKP_FilterEnv_DecayCurve:
        fFilterEnv.fCurves[1] = KPCurve(x);
        break;
    case kKP_FilterEnv_SustainCurve:
        fFilterEnv.fCurves[2] = KPCurve(x);
        break;
    case kKP_FilterEnv_ReleaseCurve:
        fFilterEnv.fCurves[3] = KPCurve(x);
        break;
    case kKP_FilterEnv_Vel2Amount:
        fFilterEnvVel2Amount = x;
        break;
    case kKP_FilterEnv_Vel2Attack:
        fFilterEnvVel2Attack = x;
        break;
    case kKP_FilterHiLo_Enable:
        fHiLoEnable = KPOn(x);
        updateHiLo();
        break;
    case kKP_FilterHiLo_LoFreq:
        fHiLoLoFreq = KPHz(x);
        updateHiLo();
        break;
    case kKP_FilterHiLo_HiFreq:
        fHiLoHiFreq = KPHz(x);
        updateHiLo();
        break;
    case kKP_NoteOffMode:
        updateNoteOffMode(KPOn(x));
        break;
    case kKP_MuteTime:
        fMuteTime = std::max(x, 1e-6f);
        fMuteFadeStep = kpParamsFadeStep(fMuteTime, sampleRate);
        break;
    case kKP_HalfMuteTime:
        fHalfMuteTime = std::max(x, 1e-6f);
        fHalfMuteFadeStep = kpParamsFadeStep(fHalfMuteTime, sampleRate);
        break;
    case kKP_LongerCrossFadeForStrongLowKeys:
        fLongerCrossFadeForStrongLowKeys = x;
        break;
    case kKP_AmpByVelMin:
        fAmpByVelMin = x;
        break;
    case kKP_AmpByVelMax:
        fAmpByVelMax = x;
        break;
    case kKP_AmpByVelCurve:
        fAmpByVelCurve = x;
        break;
    case kKP_LayerByVelMin:
        fLayerByVelMin = x;
        break;
    case kKP_LayerByVelMax:
        fLayerByVelMax = x;
        break;
    case kKP_LayerByVelCurve:
        fLayerByVelCurve = x;
        break;
    case kKP_RateShift:
        fRateShift = KPRateShiftSemitones(x);
        fRateShiftRatio = std::exp2(float(fRateShift) / 12.0f);
        break;
    case kKP_NoteTranspose:
        fNoteTranspose = saturatingInt(x, 0);
        break;
    case kKP_DisableReleaseFromKey:
        fDisableReleaseFromKey = saturatingInt(x, 128);
        break;
    case kKP_NoteRangeLow:
        fNoteRangeLow = saturatingInt(x, 0);
        break;
    case kKP_NoteRangeHigh:
        fNoteRangeHigh = saturatingInt(x, 127);
        break;
    case kKP_SoftPedalAmount:
        fSoftPedalAmount = x;
        break;
    case kKP_TrigStyle:
        fTrigStyle = saturatingInt(x, 0);
        break;
    case kKP_UseAlts:
        fUseAlts = KPUseAltsOn(x);
        break;
    case kKP_EQ_Enable:
        fEQEnable = KPOn(x);
        break;
    case kKP_EQ_Env_Enable:
        fEQEnvEnable = KPOn(x) ? 1.0f : 0.0f;
        break;
    case kKP_EQ_Env_InitialLevel:
        fEQEnvInitialLevel = fEQEnv.fLevels[0] = kpParamsEQLevel(x);
        break;
    case kKP_EQ_Env_ReleaseLevel:
        fEQEnvReleaseLevel = fEQEnv.fLevels[1] = kpParamsEQLevel(x);
        break;
    case kKP_EQ_Env_ReleaseTime:
        fEQEnvReleaseTime = x;
        CalcEnvRates(sampleRate);
        break;
    case kKP_EQ_Env_Curve:
        fEQEnv.fCurves[0] = KPCurve(x);
        break;
    default:
        break;
    }
}

void cAEKPSlotParams::UpdateSampleRate(float sampleRate)
{
    fSampleRate = kpParamsUsableRate(sampleRate);
    fMuteFadeStep = kpParamsFadeStep(fMuteTime, fSampleRate);
    fHalfMuteFadeStep = kpParamsFadeStep(fHalfMuteTime, fSampleRate);
    fSmoothing40Hz = KPOnePoleCoefficient(40.0f, fSampleRate);
    CalcEnvRates(fSampleRate);
    updateHiLo();
}

void cAEKPSlotParams::CalcEnvRates(float sampleRate)
{
    // Every rate takes the amplitude envelope's rule, so that a zero time is a jump rather than an infinite rate,
    // which the stepper's rescaling between segments would turn into NaN.
    fPitchEnv.fRates[0] = KPEnvRate(kpParamsTime(fPitchEnvHold, 0.5), sampleRate, 8);
    fPitchEnv.fRates[1] = KPEnvRate(kpParamsTime(fPitchEnvRelease, 10.0), sampleRate, 8);
    fEQEnv.fRates[0] = KPEnvRate(kpParamsTime(fEQEnvReleaseTime, 5.0), sampleRate, 8);

    const float amp[4] = {kpParamsTime(fAmpEnvAttack, 7.0), kpParamsTimeFrom5ms(fAmpEnvDecay, 6.995),
                          kpParamsTimeFrom5ms(fAmpEnvSustainHold, 6.995), kpParamsTimeFrom5ms(fAmpEnvRelease, 14.995)};
    const float filter[4] = {kpParamsTime(fFilterEnvAttack, 7.0), kpParamsTimeFrom5ms(fFilterEnvDecay, 6.995),
                             kpParamsTimeFrom5ms(fFilterEnvSustainHold, 6.995),
                             kpParamsTimeFrom5ms(fFilterEnvRelease, 14.995)};
    const int filterStep = fOwner->GetFilterEnvUpdateRate();
    for (int i = 0; i < 4; ++i) {
        fAmpEnv.fRates[size_t(i)] = KPEnvRate(amp[i], sampleRate, 2);
        fFilterEnv.fRates[size_t(i)] = KPEnvRate(filter[i], sampleRate, filterStep);
    }
}

void cAEKPSlotParams::UpdateChannelMixer(int objectId)
{
    // copyData adds no terminator: the text ends where the copy does.
    char text[256];
    const int length = std::clamp(fStore->copyData(objectId, text, 255), 0, 255);
    text[length] = '\0';
    cKPChannelRouting routing;
    if (!KPBuildChannelRouting(std::string_view(text, size_t(length)), fSlot.fChannelMap, routing))
        QIM_THROW(xZVFormatException("Invalid Channel-Mixer"));
    fChannelMixerMapping = routing.fMapping;
    fOutputChannels = routing.fOutputs;
    fCopyOutputChannels = routing.fCopies;
    // Moving usage counts belongs to the GUI side, which also switches kits: doing it here as well would let the
    // two threads move the counts of the same kits at once.
    int bits = 0;
    for (int i = 0; i < kSources; ++i)
        if (routing.fSourceInUse[size_t(i)] != 0)
            bits |= 1 << i;
    fRecordedSourceBits.store(bits);
}

template <typename tVisit> void cAEKPSlotParams::forEachStrokeSample(int kitPiece, tVisit&& visit)
{
    // Id 0 selects nothing: a new slot starts there without having raised any usage.
    if (kitPiece == 0)
        return;
    for (const int stroke : fSlot.fStrokeTypeIds)
        if (const std::shared_ptr<iMultiSample> sample = fGlobals->getKitPieceInfo(kitPiece, stroke))
            visit(*sample);
}

void cAEKPSlotParams::applyRecordedSourceFlags()
{
    const int bits = fRecordedSourceBits.exchange(-1);
    if (bits < 0)
        return;
    volatile int flags[kSources];
    for (int i = 0; i < kSources; ++i)
        flags[i] = (bits >> i) & 1;
    for (int kind = 0; kind < kKinds; ++kind) {
        QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
        scope("%s", "void Block::cAEKPSlotParams::UpdateChannelMixer(int)");
        UpdateStacksPointer(eAEMultiSamplesPerSlot(kind), flags);
    }
    for (int i = 0; i < kSources; ++i)
        VemiThreads::AtomicInt::assign(&fSourceInUse[i], flags[i]);
    fAnySourceInUse.store(bits != 0);
}

void cAEKPSlotParams::UpdateStacksPointer(eAEMultiSamplesPerSlot kind, const volatile int* flags)
{
    if (flags == nullptr)
        applyRecordedSourceFlags();
    const int requested = fRequestedKitPieceIds[size_t(kind)].load();
    const int current = fCurrentKitPieceIds[size_t(kind)].load();
    if (flags == nullptr) {
        if (requested == current)
            return;
        flags = fSourceInUse;
    }
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("UpdateStacksPointer from %d to %d", current, requested);
    forEachStrokeSample(requested, [flags](iMultiSample& sample) {
        sample.UpdateSampleUsageCount(1, flags);
        sample.TouchSamples(kAELoadKitStarts, 0, cAELoadJob::kAEPreloadAmount, flags);
        sample.TouchSamples(kAELoadKitRemainder, cAELoadJob::kAEPreloadAmount, -1, flags);
    });
    forEachStrokeSample(current, [this](iMultiSample& sample) { sample.UpdateSampleUsageCount(-1, fSourceInUse); });
    fCurrentKitPieceIds[size_t(kind)].store(requested);
    fOwner->sampleSetChanged();
}

int cAEKPSlotParams::LoadingProgress_CountStacks()
{
    int count = 0;
    for (int kind = 0; kind < kKinds; ++kind)
        forEachStrokeSample(fRequestedKitPieceIds[size_t(kind)].load(), [&count](iMultiSample&) { ++count; });
    return count;
}

bool cAEKPSlotParams::LoadingProgress_IsStackLoaded(int index, bool preloaded)
{
    int passed = 0, kind = 0, stroke = 0;
    if (index >= fProgressCount) {
        passed = fProgressCount;
        kind = fProgressKind;
        stroke = fProgressStroke;
    }
    const int strokes = static_cast<int>(fSlot.fStrokeTypeIds.size());
    for (; kind < kKinds; ++kind, stroke = 0) {
        const int kitPiece = fRequestedKitPieceIds[size_t(kind)].load();
        if (kitPiece == 0)
            continue;
        for (; stroke < strokes; ++stroke) {
            const std::shared_ptr<iMultiSample> sample =
                fGlobals->getKitPieceInfo(kitPiece, fSlot.fStrokeTypeIds[size_t(stroke)]);
            if (!sample)
                continue;
            if (passed == index) {
                fProgressCount = passed;
                fProgressKind = kind;
                fProgressStroke = stroke;
                int loadedStarts = 0, loadedWhole = 0, total = 0;
                sample->CalcLoadingProgress(loadedStarts, loadedWhole, total, fSourceInUse, false);
                return (preloaded ? loadedStarts : loadedWhole) >= total;
            }
            ++passed;
        }
    }
    fProgressCount = fProgressKind = fProgressStroke = 0;
    return false;
}

} // namespace Block
