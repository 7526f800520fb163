// A library that links high while its row sits above high's.
#include "high/High.h"

int side()
{
    return high();
}
