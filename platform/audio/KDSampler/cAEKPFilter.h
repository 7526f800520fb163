#pragma once
// The kit-piece filter of a drum voice: the per-sub-block coefficient sets the voice computes once per batch (with
// the trigonometry there, never per frame) and the drive curve the chains apply in front of the kernels
// (cAEKPFilterKernels.h). The voice owns one cAEKPFilter and one cAEFilterParamBuffers; rendering thread only.

#include "platform/audio/dsp/CurvedEnvelope.h"

#include <array>

namespace Block {

class cAEEnvelope;

struct cAEOnePoleSet
{
    float fLastFrequency = -1.0f; // normalised; -1: none yet
    float fFrequencyBound = 0.5f;
    float fB = 1.0f; // 1 - a
    float fC = 1.0f; // (1 + a) / 2
    float fA = 0.0f;
};

struct cAEStateVariableSet
{
    float fLastFrequency = -1.0f;  // normalised; -1: none yet
    float fFrequencyBound = 0.45f; // the once-stepped types' limit
    float fQ = 1.0f;               // damping target
    float fDampingBound = 1.0f;    // 2 - F
    float fF = 1.0f;
    float fD = 1.0f; // damping in use
};

// One set per sub-block. 64 sets, so that an update interval of a single frame fits as well as the usual 2 and up.
struct cAEFilterParamBuffers
{
    static constexpr int kSets = 64;
    std::array<cAEOnePoleSet, kSets> fOnePole{};
    std::array<cAEStateVariableSet, kSets> fStateVariable{};
};

// The slot's filter values for one batch, already converted (finite) by the slot.
struct cAEKPFilterSettings
{
    int fType = 0;
    float fCutoff = 0.5f;
    float fResonance = 0.0f;
    float fKey2Cutoff = 0.5f;
    float fVel2Cutoff = 0.5f;
    float fXMod2Cutoff = 0.5f;
    float fEnvAmount = 0.0f;
    float fSampleRate = 44100.0f;
};

// What the voice knows of this hit for the cutoff.
struct cAEKPFilterHit
{
    float fDepth = 0.0f; // filter-envelope depth
    int fStroke = 84;
    float fVelocity = 0.0f;
    float fXMod = 0.0f; // the engine's current XMod value
};

class cAEKPFilter
{
public:
    // The families of types the kernels know; anything else passes.
    static bool IsTwiceStepped(int type) { return type >= 0 && type <= 4; }
    static bool IsOnceStepped(int type) { return type >= 20 && type <= 25; }
    static bool IsOnePole(int type) { return type == 30 || type == 31; }

    // Sets computed for an update interval (1..64 frames; others are taken as the nearest of those).
    static int SubBlockCount(int interval);
    // Frame j of a batch uses set j >> shift; -1: every frame uses set 0.
    static int SubBlockShift(int interval);

    static float CutoffSemitones(float envelope, const cAEKPFilterSettings& settings, const cAEKPFilterHit& hit);
    static float NormalisedFrequency(float semitones, float sampleRate);
    // Before the slew of the twice-stepped types.
    static float DampingTarget(int type, float resonance);

    // The next batch starts its sets from scratch (the voice's trigger).
    void Trigger() { fFullRecompute = true; }
    bool NeedsFullRecompute() const { return fFullRecompute; }
    float LastDamping() const { return fLastDamping; }

    // Steps the filter envelope once per sub-block (with attackRate in place of its first segment's rate) and fills
    // the sets of this batch; returns how many.
    int Compute(const cAEEnvelope& envelope, cCurvedEnvelopeState& envelopeState, float attackRate,
                const cAEKPFilterSettings& settings, const cAEKPFilterHit& hit, int interval,
                cAEFilterParamBuffers& buffers);

private:
    float slewedDamping(int type, float resonance);
    // Recomputes the end sets for f and q when either moved since they were made.
    void computeEnd(int type, float f, float q);

    // The end values of the last batch, the start of the next.
    cAEOnePoleSet fEndOnePole{};
    cAEStateVariableSet fEndStateVariable{};
    // The slewed damping survives the voice's hits: a new hit of the same type glides from the last one's.
    float fLastDamping = -1.0f;
    int fLastDampingType = -1;
    int fLastType = -1;
    bool fFullRecompute = true;
};

// The drive in front of the filter: (1 + k) x / (1 + k |x|) * makeup; off for d <= 0.
struct cAEKPDrive
{
    float fK = 0.0f;
    float fMakeup = 1.0f;
    bool fOn = false;

    static cAEKPDrive Make(float drive);
};

} // namespace Block
