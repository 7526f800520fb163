#pragma once

// A control value ramped linearly over several batches toward its latest target, one step per batch; blocks
// that apply it as a gain interpolate inside the batch from the previous result to the new one. Owned by one
// block and used on the rendering thread.

struct cBatchRamp
{
    float start = 0.0f;
    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    float maxStep = 1000000.0f;
    float minStep = 0.0001f;
    int stepCount = 64;
    int steps = 0;
    int counter = -1; // below 0: not started, the next target is taken at once

    // Both come from the sample rate in each block's settings; a step count that is no number keeps the current
    // one.
    void setup(float batchesPerRamp, float maximumStep);
    void reset() { counter = -1; }
    // Once per batch with the new target; returns the value for this batch.
    float next(float g);
};
