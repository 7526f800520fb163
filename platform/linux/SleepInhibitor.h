#pragma once
// Keeps the machine from going to sleep while an install, uninstall or scan runs. The default holds a logind
// inhibitor lock ("idle:sleep") over D-Bus; where logind is missing the calls fail quietly. Tests register a
// double with setSleepInhibitor.

#include <memory>
#include <string>

namespace QIM {

class iSleepInhibitor
{
public:
    virtual ~iSleepInhibitor() = default;
    // True when the inhibitor is now held.
    virtual bool hold(const std::string& reason) = 0;
    // True when the inhibitor was let go.
    virtual bool release() = 0;
};

// Null restores the default (logind).
void setSleepInhibitor(std::shared_ptr<iSleepInhibitor> inhibitor);
std::shared_ptr<iSleepInhibitor> getSleepInhibitor();

std::shared_ptr<iSleepInhibitor> createLogindSleepInhibitor();

} // namespace QIM
