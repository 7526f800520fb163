#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of a scope: the engine keeps one alive around each render
// call, so that decaying tails do not fall into the slow denormal range. Restores the caller's mode on exit.

#include <cstdint>

class cFlushDenormals
{
public:
    cFlushDenormals() noexcept;
    ~cFlushDenormals();
    cFlushDenormals(const cFlushDenormals&) = delete;
    cFlushDenormals& operator=(const cFlushDenormals&) = delete;

private:
    // The control word as it was before the constructor; widened so that every processor's form fits.
    uint64_t fSaved;
};
