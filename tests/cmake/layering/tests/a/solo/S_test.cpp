#include "tests/a/Fixture.h" // planted: high reached through the fixture, not linked

int main()
{
    return 0;
}
