#pragma once

// A fixed spectral fingerprint: the magnitudes of nine octave bands of one analysed frame, made by
// cSpectralFingerprintMaker, and the comparison of two of them. A plain value: zero bytes are an empty, invalid
// print, so histories keep them in plain delay lines.

#include "platform/audio/dsp/FixedDelayLine.h"

#include <cstdint>

struct cSpectralFingerprint
{
    cSpectralFingerprint() = default;
    cSpectralFingerprint(const cSpectralFingerprint&) = default;
    // Takes the source's flag, energy and position, and its bands only when it is valid: an invalid print leaves
    // the last valid band shape in place.
    cSpectralFingerprint& operator=(const cSpectralFingerprint& source);

    // 1 - the Euclidean distance of the band vectors (1 for equal shapes, down to 1 - sqrt 2 for valid prints);
    // 0 when either print is invalid.
    float Correlation(const cSpectralFingerprint& other) const;

    float fBands[9] = {}; // octave bands 0 .. 8; unit length when valid
    bool fValid = false;  // the frame had energy in bins 1 .. 511
    float fEnergy = 0.0f; // sqrt(total power of bins 1 .. 511) / 512
    int32_t fPosition = 0;
};

extern template class cFixedDelayLineBase<cSpectralFingerprint>;
