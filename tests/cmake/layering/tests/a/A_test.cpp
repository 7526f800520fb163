/*
 * Exits with high()'s result, zero by way of mid() and low().
 */
#include "tests/a/Fixture.h"

int main()
{
    return high();
}
