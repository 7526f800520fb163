// Writes the tool's two systemd units into the folder given as the one argument: the build puts them into the
// application bundle beside the tool, made from the same constants the installing tool writes them from.

#include "helpertool/HelperToolInstall.h"
#include "helpertool/HelperToolPaths.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const HelperTool::cInstallPaths system;
    const std::string folder = argv[1];
    std::ofstream socketUnit(folder + "/" + HelperTool::socketUnitName());
    socketUnit << HelperTool::socketUnitText(system);
    std::ofstream serviceUnit(folder + "/" + HelperTool::serviceUnitName());
    serviceUnit << HelperTool::serviceUnitText(system);
    return socketUnit && serviceUnit ? 0 : 1;
}
