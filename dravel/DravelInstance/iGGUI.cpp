#include "dravel/DravelInstance/iGGUI.h"

#include <mutex>

namespace {

struct cGUIFactorySlot
{
    std::mutex mutex;
    GUIFactory factory; // guarded by mutex
};

cGUIFactorySlot& slot()
{
    static cGUIFactorySlot sSlot;
    return sSlot;
}

} // namespace

std::unique_ptr<iGGUI> GUI_createInstance()
{
    GUIFactory factory;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        factory = slot().factory;
    }
    return factory ? factory() : nullptr;
}

void setGUIFactory(GUIFactory factory)
{
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().factory = std::move(factory);
}
