#pragma once
// The arithmetic of the relation opcodes on plain floats, kept apart from the store so that every formula can be
// checked against its table of values. All functions are pure, allocate nothing and never throw.

namespace RelationMath {

// k * t / ((2k - 1) * t + 1 - k): 0 at t = 0, 1 at t = 1; k = 0.5 is the straight line, larger k rises early.
float curve(float t, float k);

// Slider position to gain and back (opcodes t, l): the inverses of the slider and knob gain curves.
float gainToSlider(float gain);
float gainToKnob(float gain);

// Opcode q: steps below 1 round v to whole numbers and scale by the step; other steps round v * step.
float quantise(float v, float step);

// Opcode K: low dB at v = 0, 0 dB at v = 0.5 and high dB at v = 1, returned as a gain factor.
float bipolarGain(float v, float lowDb, float highDb, float lowCurve, float highCurve);

// Opcode X: the two halves of a crossfade, both 1 at v = 0.5.
float splitFirst(float v);
float splitSecond(float v);

// Opcode M: a factor whose curve constant is exactly 0.5 is taken unchanged.
float curvedProduct(float x, float xCurve, float y, float yCurve, float z, float zCurve);

// Opcode b: the blend that the selector s chooses.
float blend(float s, float x, float y);

// Opcode f: v mapped from the input range onto the output range through a curve.
float rangeMap(float v, float inLow, float inHigh, float outLow, float outHigh, float k);

// Opcode F: two curved segments through the values at 0, 0.5 and 1.
float threePointMap(float v, float at0, float atHalf, float at1, float lowCurve, float highCurve);

} // namespace RelationMath
