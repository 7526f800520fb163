#pragma once

// The record bodies of the drawing-opcode interpreter, shared between its source files. Each takes the record's
// floats (f[0] the opcode, f[1] its first field) and draws into the target.

#include "dravel/DravelGUI/DrawSpec.h"

#include <cstdint>
#include <vector>

namespace DrawSpec::Records {

// Keeps the target's clip (physical pixels, so a retina target gets back exactly what it had) and restores it
// when the record leaves, by return or by throw.
class cClipKeeper
{
public:
    explicit cClipKeeper(sdBitmap& target);
    ~cClipKeeper();
    cClipKeeper(const cClipKeeper&) = delete;
    cClipKeeper& operator=(const cClipKeeper&) = delete;

private:
    sdBitmap& fTarget;
    int32_t fClip[4] = {0, 0, 0, 0};
};

// The points after the first two of a line or polygon record with count field n: a fractional n rounds up.
int64_t extraPoints(float n);
// The bars of a drawRectBars record with count field n.
int64_t barCount(float n);

// A model string value read as 32-bit ids (size / 4 of them); empty for a missing id or a float value.
std::vector<int32_t> readIdList(Model::iStore& store, int id);
// getFloat of a model id, 0 for an id that names no object.
float readFloat(Model::iStore& store, int id);
// The bytes of a model string value; empty for a missing id.
std::vector<uint8_t> readBytes(Model::iStore& store, int id);

void degradeRect(sdBitmap& target, const float* f);
void drawMidiData(iDrawSpecResources& resources, sdBitmap& target, const float* f);
void drawMusicalGrid(sdBitmap& target, const float* f);
void drawFFT(iDrawSpecResources& resources, sdBitmap& target, const float* f);
void drawSpliceAudio(iDrawSpecResources& resources, sdBitmap& target, const float* f);
void drawGonioRing(iDrawSpecResources& resources, sdBitmap& target, const float* f);
void drawAudioWave(iDrawSpecResources& resources, sdBitmap& target, const float* f);
void drawSavedAudioWave(iDrawSpecResources& resources, sdBitmap& target, const float* f);
// The colour of a heat-map cell for a value 0..1: black, blue, magenta, red, yellow, white at steps of 0.2.
unsigned int heatColour(float v);

} // namespace DrawSpec::Records
