#pragma once
// The smoothing state of one float parameter: the settings read from its meta spec ("@@S" item) and the
// running values of the step that moves the parameter towards its target. Values marked "units" are in
// 1/16384 of the normalised range. Held by the parameter's meta data through a shared pointer and used only by
// the thread that reads that parameter.

namespace Model {

struct cParamSmoothing
{
    // Settings; every parse of the meta spec writes them back to these values before reading its own.
    static constexpr float kDefaultTime = 0.01f;
    static constexpr float kDefaultShape = 0.2f;
    // A last rate that no call rate equals: the next step recomputes the coefficients.
    static constexpr float kRecomputeRate = -666.0f;

    float fTime = kDefaultTime;       // seconds a full-range move takes at the largest step
    float fShape = kDefaultShape;     // turns the move into an exponential approach where it matters
    float fSnapThreshold = 0.016384f; // a remaining step below it ends the move (units)
    float fCurrent = 0.0f;            // the smoothed value (units)
    float fCoefficient = 1.0f;        // fraction of the remaining distance taken per step
    float fMaxStep = 1.0f;            // largest step per call (units)
    bool fReset = true;               // the next step jumps to the target
    float fLastRate = kRecomputeRate; // call rate the coefficients were computed for

    // What a parse of the meta spec does before reading the spec's own smoothing numbers.
    void resetSettings()
    {
        fTime = kDefaultTime;
        fShape = kDefaultShape;
        fLastRate = kRecomputeRate;
    }
};

} // namespace Model
