#pragma once

// A model of one basic sampler voice, written from the voice's description and not from its code: a scalar
// renderer, one frame at a time, in double precision, with one function per formula (Catmull-Rom, velocity gain,
// declick, release, fades, loop and ping-pong with the sign flip, decay correction, the 2 x 2 mix) and the
// envelopes through the curved envelope model. The read position, its fraction and the rate are kept as the voice
// defines them (an integer frame, a float fraction and a float rate), so that reads fall on the same frames and
// the fraction carries the same rounding; everything computed from them is double. No equaliser.

#include "tests/support/dsp_ref/CurvedEnvelopeRef.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace DspRef {

struct BasicSampler
{
    // The region: its channels from the region's first frame, one or two.
    std::vector<std::vector<float>> channels;
    int loopStart = 0;
    int playMode = 0;                // 0 once, 1 reverse, 2 loop, 3 ping-pong
    int fadeIn = 0;                  // frames
    int fadeOut = 0;                 // frames, ending at the region's end
    double levels[4] = {1, 1, 0, 0}; // LL, RR, LR, RL
    float pitchedRate = 1.0f;        // the slot's rate ratio x 2^(pitch / 12)
    float globalPitchRatio = 1.0f;
    int velocity = 127;
    double velToVol = 1.0; // slot amount x block amount
    double velToStart = 0.0;
    double maxStartOffset = 0.0;
    double velocityLimit = 127.0;
    int spreadMode = 0;
    double spreadAmount = 0.0; // scaled
    bool spreadRawNonZero = false;
    int halfAmpPos = 0;
    double extendFactor = 1.0;
    double fadeLoopMs = 0.0;
    double hostRate = 44100.0;
    bool ampEnvelope = false;
    CurvedEnvelope amp;
    bool transientEnvelope = false;
    CurvedEnvelope transient;
    int startFrame = 0;
    int releaseAtBatch = -1; // the block starts the release before this batch

    static double catmullRom(double y0, double y1, double y2, double y3, double t)
    {
        return y1 + 0.5 * t * ((y2 - y0) + t * ((2 * y0 - 5 * y1 + 4 * y2 - y3) + t * (3 * y1 - y0 - 3 * y2 + y3)));
    }
    static double velocityGain(int v, double d) { return double(v) * v * d / 16129.0 + (1.0 - d); }
    static double decayCorrection(int index, int position, int h, double extend)
    {
        const double d1 = h != 0 ? std::exp(-double(index) / (2.0 * h) * 0.234568) + 0.000001 : 1.000001;
        const double d2 = h != 0 ? std::exp(-double(position) / (2.0 * h) * 0.234568) : 1.0;
        return (d2 / d1 - 1.0) * extend + 1.0;
    }
    // The frame a looping read plays for a position past the end, and whether it runs backward.
    static int loopIndex(int position, int end, int loopLength, int loopStart, bool pingPong, bool& backward)
    {
        int r = (position - end) % loopLength;
        backward = pingPong && ((position - r) / loopLength) % 2 == 0;
        if (backward)
            r = loopLength - 1 - r;
        return r + loopStart;
    }
    static double mixLeft(const double* lv, double a, double b) { return lv[0] * a + lv[3] * b; }
    static double mixRight(const double* lv, double a, double b) { return lv[1] * b + lv[2] * a; }

    struct Read
    {
        int position = 0;
        float fraction = 0.0f;
        bool alive = true;
    };

    int frames() const { return int(channels[0].size()); }

    // Renders `batches` batches; left and right get 64 frames per batch.
    void render(int batches, std::vector<double>& left, std::vector<double>& right)
    {
        left.assign(size_t(batches) * 64, 0.0);
        right.assign(size_t(batches) * 64, 0.0);
        const int n = frames();
        const bool two = channels.size() >= 2 || spreadRawNonZero;
        // The start offset of a soft note, and its declick.
        int start = 0;
        bool declick = false;
        if (velToStart > 0) {
            if (maxStartOffset > 0) {
                const float v = std::min(float(velocity), float(velocityLimit));
                start =
                    int(float(maxStartOffset) * (float(n) * (float(velToStart) * (1.0f - v / float(velocityLimit)))));
            }
            if (start >= n - 3)
                return;
            declick = true;
        }
        Read reads[2];
        reads[0].position = reads[1].position = playMode == 1 ? n - 4 : start;
        const double gain0 = velocityGain(velocity, velToVol);
        double declickValue = 0.0;
        double release = 1.0;
        bool releasing = false;
        const float rate = pitchedRate * globalPitchRatio;
        const float spreadStep = float(spreadAmount) * pitchedRate;
        const float spread = spreadMode == 0 ? 0.0f : spreadMode == 1 ? -spreadStep : spreadStep;
        if (ampEnvelope)
            amp.start(true);
        if (transientEnvelope)
            transient.start(true);
        for (int batch = 0; batch < batches; ++batch) {
            if (batch == releaseAtBatch) {
                releasing = true;
                release = 1.0;
            }
            for (int s = batch == 0 ? startFrame : 0; s < 64; ++s) {
                double g = gain0;
                if (ampEnvelope)
                    g *= amp.step();
                if (transientEnvelope)
                    g *= transient.step();
                if (declick) {
                    declickValue = std::min(declickValue + 1.0 / 64, 1.0);
                    g *= declickValue;
                }
                if (releasing) {
                    release = std::max(release - 1.0 / (hostRate * 0.01), 0.0);
                    g *= release;
                }
                double value[2] = {0, 0};
                double gains[2] = {g, g};
                for (int c = 0; c < (two ? 2 : 1); ++c) {
                    const std::vector<float>& src = channels[std::min<size_t>(size_t(c), channels.size() - 1)];
                    const float offset = c == 0 ? spread : -spread;
                    if (reads[c].alive)
                        value[c] = readFrame(src, reads[c], offset, gains[c], rate);
                }
                if (declick && declickValue >= 1.0 && s == 63)
                    declick = false;
                if (!two) {
                    value[1] = value[0];
                    gains[1] = gains[0];
                    reads[1] = reads[0];
                }
                const size_t at = size_t(batch) * 64 + size_t(s);
                left[at] = mixLeft(levels, value[0], value[1]) * gains[0];
                right[at] = mixRight(levels, value[0], value[1]) * gains[1];
            }
            if (releasing && release <= 0.0)
                releasing = false;
        }
    }

    // One frame of one read; adjusts the frame's gain as the fades and the loop ask. A read that has ended gives 0.
    double readFrame(const std::vector<float>& src, Read& read, float offset, double& g, float rate)
    {
        const int n = frames();
        const bool interpolate = offset != 0.0f || std::fabs(rate) != 1.0f;
        const int end = n - (interpolate ? 3 : 0);
        const bool loop = playMode >= 2;
        const int loopLength = n - loopStart - (interpolate ? 3 : 0);
        const int p = read.position;
        if (!loop && (p >= end || p < 0))
            return stopRead(read, g);
        int index = p;
        if (p >= end) {
            bool backward = false;
            index = loopIndex(p, end, loopLength, loopStart, playMode == 3, backward);
            g = decayCorrection(index, p, halfAmpPos, extendFactor) * (backward ? -g : g);
        }
        if (std::fabs(g) < 0.000001)
            return stopRead(read, g);
        if (index < 0 || index + (interpolate ? 3 : 0) > n - 1)
            return stopRead(read, g);
        if (index < fadeIn)
            g *= index * (1.0 / fadeIn);
        const double loopFade = fadeLoopMs * hostRate / 1000.0;
        if (!loop) {
            const int fadeOutStart = n - std::max(0, fadeOut);
            if (index > fadeOutStart)
                g *= (n - index) * (fadeOut < 1 ? 1.0 : 1.0 / fadeOut);
        } else {
            if (p >= end && index < loopStart + loopFade)
                g *= (index - loopStart) / loopFade;
            if (index > end - loopFade)
                g *= (end - index) / loopFade;
        }
        const double sample = interpolate ? catmullRom(src[size_t(index)], src[size_t(index) + 1],
                                                       src[size_t(index) + 2], src[size_t(index) + 3], read.fraction)
                                          : src[size_t(index)];
        read.fraction += (playMode == 1 ? -rate : rate) + offset;
        const float whole = std::floor(read.fraction);
        read.fraction -= whole;
        read.position += int(whole);
        return sample;
    }
    // An ended read gives silence; its frame keeps the gain it had.
    static double stopRead(Read& read, double&)
    {
        read.alive = false;
        return 0.0;
    }
};

} // namespace DspRef
