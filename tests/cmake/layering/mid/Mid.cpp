/*
 * Defines mid() through low(), whose declaration arrives by way of Mid.h.
 */
#include "mid/Mid.h"

int mid()
{
    return low();
}
