#include "headers/Only.h"
#include "tests/a/Fixture.h" // planted: another folder's own header

int main()
{
    return low();
}
