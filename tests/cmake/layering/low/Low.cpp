#include "low/Low.h"

#include "high/High.h" // planted: upward

#include <vector>

#include "nowhere/Missing.h"

int low()
{
    return 0;
}
