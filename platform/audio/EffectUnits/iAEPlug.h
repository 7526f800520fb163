#pragma once
// The interface of every effect unit of the sampler's effect chains: an in-place float processor with numbered
// parameters and numbered read-only feedback values (meters). Units are made by name (CreatePlug) and held through
// shared pointers, in practice by their chain.
//
// Process contract: left and right hold at least frames samples; right equal to left is a one-channel block (a unit
// that cannot process stereo is only given that form). frames is a positive multiple of 4, at most the maxBlockSize
// of the last ResetAudio, and the chain's buffers are 16-byte aligned. With bypass the samples stay as they are and
// silent is never set (a unit may clear it). silent on entry says the input is all zeros; on return it may be true
// only if the buffers hold only zeros.
//
// Audio operations (ResetAudio, SoftResetAudio, Process, GetFeedback) come from one thread at a time; SetParam from
// where the chain receives its model notifications.

#include <memory>
#include <string>

class iAEPlug
{
public:
    virtual bool CanProcessStereo() { return true; }
    virtual int GetParamCount() = 0;
    virtual int GetFeedbackCount() { return 0; }
    // Exact, case-sensitive; -1 for an unknown name.
    virtual int FindParam(const std::string& name) = 0;
    // Callers preset 0 and 1: a unit whose parameters all run 0 to 1 may leave both untouched.
    virtual void GetParamRange(int index, float& minimum, float& maximum) = 0;
    virtual bool ConvertParamValueToText(int index, float value, std::string& text) { return false; }
    virtual bool ConvertParamTextToValue(int index, const std::string& text, float& value) { return false; }
    // Clears the audio state; parameter values survive.
    virtual void ResetAudio(float sampleRate, int maxBlockSize, bool stereo) = 0;
    virtual void SoftResetAudio() {}
    virtual int GetLatency() { return 0; }
    // In the unit's own units; the unit smooths the change itself.
    virtual void SetParam(int index, float value) = 0;
    virtual float GetFeedback(int index) { return 0.0f; }
    virtual void Process(int frames, bool bypass, bool& silent, float* left, float* right) = 0;
    virtual void Idle() {}
    virtual ~iAEPlug() = default;
};

using pAEPlug = std::shared_ptr<iAEPlug>;
