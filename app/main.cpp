// The QIM Tandrel program.

#include "dravel/DravelStandalone/Application/DravelStandaloneMain.h"

int main(int argc, char* argv[])
{
    return dravelStandaloneMain(argc, argv);
}
