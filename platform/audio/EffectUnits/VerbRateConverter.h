#pragma once
// The reverb's rate conversion around its network: half-band decimators by 2 and 4 on the input and interpolators
// by 2 and 4 on the output, with 64-float circular histories per channel. One index per direction serves every
// channel: each channel's loop starts from the stored index and the index reached is stored at the end.

class cVerbRateConverter
{
public:
    static constexpr int kHistory = 64;

    // Empties the histories; both indices start at 63.
    void clear();

    // n counts host-rate frames (a multiple of the factor); outputs receive n / 2 or n / 4 frames.
    void inputDownsample2x(const float* const* inputs, float* const* outputs, int n, int channels);
    void inputDownsample4x(const float* const* inputs, float* const* outputs, int n, int channels);
    // n counts host-rate frames again; inputs hold n / 2 or n / 4 frames.
    void outputUpsample2x(const float* const* inputs, float* const* outputs, int n, int channels);
    void outputUpsample4x(const float* const* inputs, float* const* outputs, int n, int channels);

private:
    float fDecimatorHistory[2][kHistory] = {};
    float fInterpolatorHistory[2][kHistory] = {};
    int fDecimatorIndex = 63;
    int fInterpolatorIndex = 63;
};
