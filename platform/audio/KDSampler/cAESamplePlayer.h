#pragma once
// Reads one stereo sample source at a variable rate, 64 output frames per call, with 4-point Catmull-Rom
// interpolation from a window of up to 1024 source frames kept in its own buffers, so that the per-frame loop never
// calls the source. A voice owns nine; they run on the rendering thread only.

#include <array>

class iAESampleDataSupplier;

namespace Block {

class cAESamplePlayer
{
public:
    static constexpr int kFrames = 64;
    static constexpr int kBufferFrames = 1024;
    static constexpr float kMaxStep = 16.0f;
    // Row i: the weights of the frames at -1, 0, +1 and +2 around the position for the fraction i / 256.
    using tInterpolationTable = std::array<std::array<float, 4>, 256>;

    cAESamplePlayer();
    ~cAESamplePlayer();
    cAESamplePlayer(const cAESamplePlayer&) = delete;
    cAESamplePlayer& operator=(const cAESamplePlayer&) = delete;

    // Process-wide; the first player made fills it.
    static const tInterpolationTable& InterpolationTable();

    // Holds one usage of the source while it is set; null releases the current one. A new source empties the window.
    void SetSource(iAESampleDataSupplier* source);
    iAESampleDataSupplier* GetSource() const { return fSource; }
    // 1/44100 for a rate of 0.
    void SetSampleRate(float sampleRate);
    // fraction in 1/256 of a frame, 0 <= fraction < 256.
    void SetPosition(int position, float fraction);
    int GetPosition() const { return fPosition; }
    float GetFraction() const { return fFraction; }
    // Current values of RenderMono's ramps.
    void SetGainAndBalance(float gain, float balance);

    // pitch: one value per 8 output frames. Each writes 64 frames per channel and returns the new position; with no
    // source they write zeros.
    int RenderStereo(double rate, const float* pitch, float* left, float* right);
    // Both in lock step on the first player's position, fraction and step; both hold its new position afterwards.
    static int RenderDouble(cAESamplePlayer& first, cAESamplePlayer& second, double rate, const float* pitch,
                            float* firstLeft, float* firstRight, float* secondLeft, float* secondRight);
    // (1 - balance) * left + balance * right, times gain, both gliding towards their targets.
    int RenderMono(double rate, const float* pitch, float* out, float gainTarget, float balanceTarget,
                   float rampCoefficient);

    // Makes the window cover [first, first + count) and returns its new end. A source that stops delivering leaves
    // zeros in the frames it did not deliver, until the next render.
    int LoadBuffers(int first, int count);

private:
    struct cGroup;
    template <typename Interpolate> int render(double rate, const float* pitch, Interpolate&& interpolate);
    // Loads when the taps [first, first + count) are not all in the window; returns their offset in the buffers.
    int windowOffset(int first, int count);
    // Forgets frames zero-filled by the last render.
    void dropFillers();

    float fInverseSampleRate = 1.0f / 44100.0f;
    int fPosition = 0;
    float fFraction = 0.0f;
    iAESampleDataSupplier* fSource = nullptr;
    int fWindowStart = 0;
    int fWindowLength = 0;
    alignas(16) std::array<float, kBufferFrames> fLeft{};
    alignas(16) std::array<float, kBufferFrames> fRight{};
    float fGain = 0.0f;
    float fBalance = 0.0f;
    // The frames of the window the source delivered; beyond them, zeros filled in for the current render.
    int fDeliveredLength = 0;
};

} // namespace Block
