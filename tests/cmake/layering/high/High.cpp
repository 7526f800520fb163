#include "High.h"

#include "mid/Mid.h" // planted: low reached through mid, which links it privately

int high()
{
    return mid();
}
