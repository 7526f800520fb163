#include "dravel/DravelGUIUtils/cDurvexGraphDrawing.h"

#include "raster/VectorShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr int kTaps = 100;
// Taps up to this index also get a reverb tail.
constexpr int kTailedTaps = 7;
// Pixel positions beyond this are no place a script can mean; keeps every sum of them inside int.
constexpr int32_t kPositionLimit = 1 << 28;

int truncLimited(double v)
{
    return sdTruncLimited(v, -kPositionLimit, kPositionLimit).value_or(0);
}

float orZero(float v)
{
    return std::isnan(v) ? 0.0f : v;
}

unsigned char alphaByte(int alpha)
{
    return static_cast<unsigned char>(std::clamp(alpha, 0, 255));
}

} // namespace

void cDurvexGraphDrawing::init()
{
    fNoise.assign(size_t(kNoiseRows * kColumns), 0.0f);
    fReverb.assign(kColumns, 0.0f);
    fGraph.assign(kColumns, 0.0f);
    std::minstd_rand generator(666);
    for (int i = 15; i < kColumns; ++i)
        fNoise[size_t(i)] = float(generator() % 20001) / 20000.0f - 0.5f;
    // Each row is a moving average of the one before (amplified by 1.4) plus a share of its detail that fades
    // along the row.
    for (int r = 0; r + 1 < kNoiseRows; ++r) {
        const float* from = fNoise.data() + size_t(r * kColumns);
        float* to = fNoise.data() + size_t((r + 1) * kColumns);
        const int m = 5 * (r + 1), half = m / 2;
        std::copy(from, from + half, to);
        for (int k = half; k <= kColumns - 1 - half; ++k) {
            float sum = 0.0f;
            for (int j = k - half; j < k - half + m; ++j)
                sum += from[j];
            const float average = 1.4f * sum / float(m);
            const int o = kColumns - k;
            to[k] = (from[k] - average) * (float(o) * 0.5f) / float(kColumns) + average;
        }
    }
    fInitialized = true;
}

void cDurvexGraphDrawing::updateReverbData(int width, float size, float decay, float damping, int variation)
{
    if (!fInitialized)
        init();
    width = std::clamp(width, 0, kColumns - 1);
    const int pre = int(std::clamp(orZero(size), 0.0f, 1.0f) * 80.0f);
    const float f = std::clamp(orZero(decay), 0.0f, 1.0f) * 4.9999f;
    const int row = int(f);
    const float frac = f - float(row);
    damping = orZero(damping);
    const float rate = damping < 0.0000001f ? 0.1f : 0.1f / damping;
    static constexpr int kNoiseStart[4] = {96, 64, 32, 0};
    const int g = row * kColumns + kNoiseStart[variation & 3];
    // The next row is read 500 entries further on: the tail ends where that would pass the end of the table.
    const int n = std::min({width - pre, 2955 - g, kNoiseRows * kColumns - 545 - g});

    std::fill(fReverb.begin(), fReverb.end(), 0.0f);
    for (int i = 0; i < n; ++i) {
        float noise = fNoise[size_t(g + 45 + i)] + (fNoise[size_t(g + 545 + i)] - fNoise[size_t(g + 45 + i)]) * frac;
        if (i <= 9)
            noise *= float(i) / 10.0f;
        fReverb[size_t(pre + i)] =
            (float(width - i) / float(width)) * ((0.9f + 0.34f * noise) / (1.0f + rate * float(i)));
    }
}

void cDurvexGraphDrawing::computeGraph(int end, double balance, double time, double feedback, double spread)
{
    std::fill(fGraph.begin(), fGraph.begin() + end, 0.0f);
    // Contributions are summed as odds, so that overlapping taps and tails never pass the top.
    const auto add = [&](int64_t k, double c) {
        if (k >= 0 && k < end)
            fGraph[size_t(k)] += float(c / (1.0 - c));
    };

    // Positions in double: a tap's fraction between two pixels weighs its spike.
    double t = time * time;
    // Shorter times get a weaker effective feedback, down to feedback squared at time 0.
    if (t < 0.025) {
        const double k = (t / 0.025) * feedback;
        feedback = (feedback - k) * feedback + k;
    }
    t = std::clamp(t, 0.025, 1.0);
    const double j0 = balance > 0.5 ? 1.0 : 2.0 * balance;
    const double tapFactor = balance < 0.5 ? 0.9 : (2.0 - 2.0 * balance) * 0.9;

    for (int i = 0; i < kTaps; ++i) {
        // An odd tap moves by spread - 0.5 of a step, as in a ping-pong delay.
        const double e = i % 2 == 1 ? i + spread - 0.5 : i;
        const double pos = e * 1000.0 * 0.16 * t + 10.0;
        if (!(pos < end))
            break;
        const int g = truncLimited(pos);
        double j = j0;
        if (i >= 1) {
            const double fr = pos - g;
            const double k = std::pow(feedback, i == 1 ? 0.0 : e - 1.0) * tapFactor;
            const double spike = (1.0 - j0) * k * 0.7;
            add(int64_t(g) - 1, (1.0 - fr) * spike);
            add(g, spike);
            add(int64_t(g) + 1, fr * spike);
            if (i > kTailedTaps)
                continue;
            j = (8 - i) * k * j0 * 0.125;
        }
        // The tail starts at the tap; a tap left of the graph shows only the part of its tail inside it.
        for (int64_t k = std::max(g, 0); k < end && k - g < end; ++k)
            add(k, fReverb[size_t(k - g)] * j * 0.7);
    }
    // Back from odds, and divided by 0.7.
    for (int k = 0; k < end; ++k)
        fGraph[size_t(k)] = fGraph[size_t(k)] * 1.4285715f / (fGraph[size_t(k)] + 1.0f);
}

void cDurvexGraphDrawing::draw(sdBitmap& target, float x, float y, float width, float height, float balance, float time,
                               float feedback, float spread, float size, float decay, float damping, int variation,
                               unsigned int fillColour, int fillAlpha, unsigned int lineColour, int lineAlpha)
{
    if (!fInitialized)
        init();
    // A NaN passes every min and max unchanged: it counts as 0.
    x = orZero(x);
    y = orZero(y);
    width = orZero(width);
    height = orZero(height);
    const float shown = std::min(float(kColumns - 1), width);
    const int end = std::clamp(truncLimited(shown), 0, kColumns - 1);
    const int graphWidth = std::min(truncLimited(shown - 8.0f), kColumns - 1);

    size = orZero(size);
    updateReverbData(end, size * size, decay, damping, variation);
    computeGraph(end, orZero(balance), orZero(time), orZero(feedback), orZero(spread));

    // Narrower than 9 units the graph has no column to draw, and DrawFormula would read before the table.
    const int h = truncLimited(height - 8.0f);
    if (graphWidth < 1 || h < 1)
        return;
    sdRect saved;
    target.GetClipRect(&saved);
    const int left = truncLimited(x + 4.0f);
    target.ClipRectUnion(sdRect{left, truncLimited(y + 4.0f), graphWidth, h});
    // 0 lies on the bottom line of the graph area, 1 at its top.
    const sdRect area{left, truncLimited(y + 3.0f), graphWidth, h + 2};
    const float divisor = -1.0f / float(h);
    target.DrawFormula(true, area, 0.0f, divisor, 0.0f, float(h), fGraph.data(), fillColour, 0, alphaByte(fillAlpha));
    target.DrawFormula(false, area, 0.0f, divisor, 0.0f, float(h), fGraph.data(), lineColour, 0, alphaByte(lineAlpha));
    target.SetClipRect(saved);
}
