/*
 * Defines low() as zero, the value mid() and high() return.
 */
#include "low/Low.h"

#include "high/High.h" // planted: upward
#include "nowhere/Missing.h"

#include <vector>

int low()
{
    return 0;
}
