#pragma once
// The progress sink of long-running native work (downloads, installs, analysis): the work reports where it is
// and asks, between steps, whether it must stop. The GUI's progress handler implements it.

#include <cstdint>
#include <string>

namespace Model {

class iProgress
{
public:
    virtual ~iProgress() = default;
    // itemProgress is the fraction of the current item done.
    virtual void reportProgress(int64_t itemIndex, int64_t itemCount, const std::string& itemDescription, int passIndex,
                                int passCount, float itemProgress, const std::string& passDescription) = 0;
    // Throws when the work must stop.
    virtual void checkForStop() = 0;
};

} // namespace Model
