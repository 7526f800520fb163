/*
 * Compiles the float transform once, matching the header's extern template declaration.
 */
#include "platform/kits/FFTReal/FFTReal.h"

template class ffft::FFTReal<float>;
