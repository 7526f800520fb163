#pragma once
// The response picture of the combined delay and reverb effect: echo taps decaying with feedback, the early ones
// each followed by a grainy reverb tail, drawn as a filled area under an outline. An illustration computed from the
// effect's normalised parameters, not a measurement. The window keeps one for its life and draws it for its graph
// record; it builds its noise rows on the first draw and recomputes the other tables on every draw. One thread at a
// time. The parameters come from script records: every table index they lead to is limited to the table.

#include "raster/Bitmap.h"

#include <vector>

class cDurvexGraphDrawing
{
public:
    // Entries of fReverb and fGraph, one per column; the graph is at most kColumns - 1 columns wide.
    static constexpr int kColumns = 500;
    // fNoise: row 0 noise, rows 1 .. 5 progressively smoother copies.
    static constexpr int kNoiseRows = 6;

    // Builds the noise rows from a generator seeded with 666 (std::minstd_rand, so the grain is the same on every
    // machine) and zeroes the other tables.
    void init();
    // fReverb for a graph of width columns (limited to 0 .. kColumns - 1).
    void updateReverbData(int width, float size, float decay, float damping, int variation);
    // Computes fGraph from the parameters and draws it into (x, y, width, height), filled and outlined. Widths
    // above 499 draw 499 columns of state; a graph narrower than 9 units draws nothing. NaN parameters count as 0.
    void draw(sdBitmap& target, float x, float y, float width, float height, float balance, float time, float feedback,
              float spread, float size, float decay, float damping, int variation, unsigned int fillColour,
              int fillAlpha, unsigned int lineColour, int lineAlpha);

    bool initialized() const { return fInitialized; }
    const std::vector<float>& noise() const { return fNoise; }
    const std::vector<float>& reverb() const { return fReverb; }
    const std::vector<float>& graph() const { return fGraph; }

private:
    // fGraph[0 .. end) from the taps and tails, in odds and back.
    void computeGraph(int end, double balance, double time, double feedback, double spread);

    bool fInitialized = false;
    std::vector<float> fNoise;  // kNoiseRows rows of kColumns
    std::vector<float> fReverb; // the tail envelope of the last draw's parameters
    std::vector<float> fGraph;  // the last draw's response, 0 .. about 1.43
};
