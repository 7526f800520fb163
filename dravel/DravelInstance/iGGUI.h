#pragma once
// The GUI object of an instance as the instance sees it. The GUI layer lives above the instance library, so the
// application registers its factory at start-up (tests register a fake); without one GUI_createInstance gives an
// empty pointer and the instance runs without a GUI.

#include "platform/audio/api/cDriveManager.h"
#include "platform/common/model/ModelStore.h"

#include <functional>
#include <memory>

namespace PlugWrap {
class iHost;
class iHostGUI;
class iGUI;
} // namespace PlugWrap
class iDravelInstance;

// All operations run on the message thread.
class iGGUI
{
public:
    virtual ~iGGUI() = default;
    // How many notifications the window delivered.
    virtual int flush() = 0;
    virtual void init(const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& firstHandle,
                      const std::shared_ptr<Model::iObserverHandle>& secondHandle,
                      const Block::pDriveManager& driveManager, iDravelInstance* instance) = 0;
    virtual void idle() = 0;
    // The caller owns the returned view.
    virtual PlugWrap::iGUI* openWindow(PlugWrap::iHost* host, PlugWrap::iHostGUI* hostGUI) = 0;
};

using tGUIFactory = std::function<std::unique_ptr<iGGUI>()>;

// A new GUI object from the registered factory; empty when none is registered.
std::unique_ptr<iGGUI> GUI_createInstance();
// Installs the factory (an empty one removes it).
void setGUIFactory(tGUIFactory factory);
