#include "platform/audio/BlockSystem/cFlushDenormals.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// MXCSR bits 15 (flush to zero) and 6 (denormals are zero).
constexpr uint32_t kFlushMask = 0x8040;
#elif defined(__aarch64__)
// FPCR bit 24: flush to zero, covering inputs and results.
constexpr uint64_t kFlushMask = uint64_t(1) << 24;
#endif

} // namespace

cFlushDenormals::cFlushDenormals() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const uint32_t word = _mm_getcsr();
    fSaved = word;
    _mm_setcsr(word | kFlushMask);
#elif defined(__aarch64__)
    uint64_t word;
    asm volatile("mrs %0, fpcr" : "=r"(word));
    fSaved = word;
    asm volatile("msr fpcr, %0" : : "r"(word | kFlushMask));
#else
    fSaved = 0;
#endif
}

cFlushDenormals::~cFlushDenormals()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(static_cast<uint32_t>(fSaved));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(fSaved));
#endif
}
