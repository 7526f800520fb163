#pragma once

// Real FFT of power-of-two sizes in the packed layout of the FFTReal kit: for n points the spectrum holds the real
// parts of bins 0 to n/2 at indices 0 to n/2 and the imaginary parts of bins 1 to n/2 - 1 at indices n/2 + 1 to
// n - 1 (bin k at n/2 + k). Forward: X[k] = sum x[j] e^(-2 pi i jk / n). Inverse: unscaled, so that
// do_ifft(do_fft(x)) gives n x. A transform object owns its tables and work memory and allocates nothing per
// transform; one object serves one thread at a time.
//
// The n real points are transformed as n/2 complex points (even samples real, odd samples imaginary) by an
// iterative radix-2 transform, and the two interleaved half spectra are then separated.

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace ffft {

template <typename DT> class FFTReal
{
public:
    // length: a power of two, at least 1.
    explicit FFTReal(long length);

    long get_length() const { return fLength; }

    // x: length time samples; f: length values in the packed layout.
    void do_fft(DT f[], const DT x[]);
    // f: length values in the packed layout; x: length time samples, length times the signal.
    void do_ifft(const DT f[], DT x[]);
    // Both transforms read all of their input before they write: f and x may be the same array.

private:
    // The complex transform of the fHalf points in fRe/fIm, loaded in bit-reversed order by the caller.
    void transformHalf();

    long fLength;
    long fHalf;                // complex points of the inner transform
    std::vector<long> fBitRev; // fHalf entries
    // Twiddles of the inner transform, stage after stage: a stage of span 2h uses h entries e^(-2 pi i k / 2h).
    std::vector<DT> fStageCos, fStageSin;
    // e^(-2 pi i k / length) for k = 0 .. fHalf / 2, which separate the two half spectra.
    std::vector<DT> fSplitCos, fSplitSin;
    std::vector<DT> fRe, fIm;
};

template <typename DT> FFTReal<DT>::FFTReal(long length) : fLength(length), fHalf(length / 2)
{
    if (length < 1 || (length & (length - 1)) != 0)
        throw std::invalid_argument("FFTReal: the length must be a power of two");
    if (fHalf < 1)
        return;
    fBitRev.resize(static_cast<size_t>(fHalf));
    int bits = 0;
    while ((1L << bits) < fHalf)
        ++bits;
    for (long m = 0; m < fHalf; ++m) {
        long r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((m >> b) & 1L) << (bits - 1 - b);
        fBitRev[static_cast<size_t>(m)] = r;
    }
    for (long h = 1; h < fHalf; h *= 2) {
        for (long k = 0; k < h; ++k) {
            const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(h);
            fStageCos.push_back(static_cast<DT>(std::cos(angle)));
            fStageSin.push_back(static_cast<DT>(std::sin(angle)));
        }
    }
    for (long k = 0; k <= fHalf / 2; ++k) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(fLength);
        fSplitCos.push_back(static_cast<DT>(std::cos(angle)));
        fSplitSin.push_back(static_cast<DT>(std::sin(angle)));
    }
    fRe.resize(static_cast<size_t>(fHalf));
    fIm.resize(static_cast<size_t>(fHalf));
}

template <typename DT> void FFTReal<DT>::transformHalf()
{
    DT* re = fRe.data();
    DT* im = fIm.data();
    const DT* stageCos = fStageCos.data();
    const DT* stageSin = fStageSin.data();
    for (long h = 1; h < fHalf; h *= 2) {
        for (long i = 0; i < fHalf; i += 2 * h) {
            DT* aRe = re + i;
            DT* aIm = im + i;
            DT* bRe = aRe + h;
            DT* bIm = aIm + h;
            for (long k = 0; k < h; ++k) {
                const DT tRe = bRe[k] * stageCos[k] - bIm[k] * stageSin[k];
                const DT tIm = bRe[k] * stageSin[k] + bIm[k] * stageCos[k];
                bRe[k] = aRe[k] - tRe;
                bIm[k] = aIm[k] - tIm;
                aRe[k] += tRe;
                aIm[k] += tIm;
            }
        }
        stageCos += h;
        stageSin += h;
    }
}

template <typename DT> void FFTReal<DT>::do_fft(DT f[], const DT x[])
{
    if (fHalf < 1) {
        f[0] = x[0];
        return;
    }
    for (long m = 0; m < fHalf; ++m) {
        const size_t to = static_cast<size_t>(fBitRev[static_cast<size_t>(m)]);
        fRe[to] = x[2 * m];
        fIm[to] = x[2 * m + 1];
    }
    transformHalf();
    // Z = E + iO with E, O the spectra of the even and odd samples; X[k] = E[k] + W^k O[k], W = e^(-2 pi i / n).
    f[0] = fRe[0] + fIm[0];
    f[fHalf] = fRe[0] - fIm[0];
    const DT half = static_cast<DT>(0.5);
    for (long k = 1; k <= fHalf / 2; ++k) {
        const long j = fHalf - k; // the mirrored bin, done in the same step
        const DT zkRe = fRe[static_cast<size_t>(k)], zkIm = fIm[static_cast<size_t>(k)];
        const DT zjRe = fRe[static_cast<size_t>(j)], zjIm = fIm[static_cast<size_t>(j)];
        const DT eRe = half * (zkRe + zjRe), eIm = half * (zkIm - zjIm); // E[k]; E[j] = conj(E[k])
        const DT oRe = half * (zkIm + zjIm), oIm = half * (zjRe - zkRe); // O[k]; O[j] = conj(O[k])
        const DT c = fSplitCos[static_cast<size_t>(k)], s = fSplitSin[static_cast<size_t>(k)];
        // W^k O[k]
        const DT tRe = oRe * c - oIm * s, tIm = oRe * s + oIm * c;
        f[k] = eRe + tRe;
        f[fHalf + k] = eIm + tIm;
        if (j != k) {
            // W^j = -conj(W^k), so W^j O[j] = -conj(W^k O[k]).
            f[j] = eRe - tRe;
            f[fHalf + j] = tIm - eIm;
        }
    }
}

template <typename DT> void FFTReal<DT>::do_ifft(const DT f[], DT x[])
{
    if (fHalf < 1) {
        x[0] = f[0];
        return;
    }
    // Rebuilds 2Z = 2E + 2iO and runs the inner transform on its conjugate: conj(fft(conj(2Z))) = 2 fHalf z = n z.
    auto load = [this](long k, DT re, DT im) {
        const size_t to = static_cast<size_t>(fBitRev[static_cast<size_t>(k)]);
        fRe[to] = re;
        fIm[to] = -im;
    };
    load(0, f[0] + f[fHalf], f[0] - f[fHalf]);
    for (long k = 1; k <= fHalf / 2; ++k) {
        const long j = fHalf - k;
        const DT xkRe = f[k], xkIm = f[fHalf + k];
        const DT xjRe = f[j], xjIm = f[fHalf + j];
        // 2E[k] = X[k] + conj(X[j]); 2 W^k O[k] = X[k] - conj(X[j]).
        const DT eRe = xkRe + xjRe, eIm = xkIm - xjIm;
        const DT tRe = xkRe - xjRe, tIm = xkIm + xjIm;
        const DT c = fSplitCos[static_cast<size_t>(k)], s = fSplitSin[static_cast<size_t>(k)];
        // 2 O[k] = conj(W^k) (2 W^k O[k])
        const DT oRe = tRe * c + tIm * s, oIm = tIm * c - tRe * s;
        // Z[k] = E[k] + i O[k]; Z[j] = conj(E[k]) + i conj(O[k]).
        load(k, eRe - oIm, eIm + oRe);
        if (j != k)
            load(j, eRe + oIm, oRe - eIm);
    }
    transformHalf();
    for (long m = 0; m < fHalf; ++m) {
        x[2 * m] = fRe[static_cast<size_t>(m)];
        x[2 * m + 1] = -fIm[static_cast<size_t>(m)];
    }
}

extern template class FFTReal<float>;

} // namespace ffft
