#include "platform/audio/BlockSystem/cDriveRegistration.h"

#include <algorithm>
#include <utility>

namespace Block {

cDriveRegistration::cDriveRegistration(pDriveManager manager, int32_t base, int32_t priority, iProcessor* processor)
    : fManager(std::move(manager))
{
    // A priority read from a script stays far enough from the int range that base + 1000 x priority + serial
    // cannot overflow; real priorities are single digits.
    priority = std::clamp<int32_t>(priority, -1000000, 1000000);
    if (fManager)
        fKey = fManager->addProcessor(base + 1000 * priority, processor);
}

cDriveRegistration::~cDriveRegistration()
{
    if (fManager)
        fManager->removeProcessor(fKey);
}

void cDriveRegistration::setEnabled(bool on)
{
    if (on == fEnabled)
        return;
    fEnabled = on;
    if (fManager)
        fManager->setEnabled(fKey, on);
}

} // namespace Block
