/*
 * Defines impl() to return zero, the value utils() passes on.
 */
#include "impl/Impl.h"

int impl()
{
    return 0;
}
