#pragma once
// The smoothed gain the gain units share: in place on one channel (right equal to left) or two.

// Moves currentGain toward targetGain (per group of four frames with sampleCoefficient while samples are multiplied,
// per block with blockCoefficient while they are left alone), multiplies the samples, and once settled on a gain
// of 0 writes zeros and sets silent. A current gain that is no finite number starts again at the target.
void ProcessGain(int frames, bool bypass, bool& silent, float* left, float* right, float& currentGain, float targetGain,
                 float sampleCoefficient, float blockCoefficient);
