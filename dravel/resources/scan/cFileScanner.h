#pragma once
// A scan action that collects the paths of the files it is shown (the name alone when flat) into a list its
// maker owns.

#include "dravel/resources/scan/iScanForResources.h"

#include <string>
#include <vector>

class cFileScanner final : public iScanForResourcesAction
{
public:
    cFileScanner(std::vector<std::string>* output, bool flat) : fOutput(output), fFlat(flat) {}

    void forEach(const std::string& folderPath, const std::string& name, const cZVResourceFileSpec& entry) override;

private:
    std::vector<std::string>* fOutput; // not owned
    bool fFlat;
};
