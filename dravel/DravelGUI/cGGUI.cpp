#include "dravel/DravelGUI/cGGUI.h"

#include "platform/common/LogUtils.h"

cGGUI::cGGUI()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "cGGUI::cGGUI()");
}

cGGUI::~cGGUI()
{
    // A proxy the editor still holds must not call back into a gone object.
    if (fProxy)
        fProxy->setCallbacks(nullptr);
    fWindow.reset();
    fStore.reset();
}

int cGGUI::flush()
{
    return fWindow ? fWindow->flush() : 0;
}

void cGGUI::init(const Model::pStore& store, const std::shared_ptr<Model::iObserverHandle>& firstHandle,
                 const std::shared_ptr<Model::iObserverHandle>& secondHandle, const Block::pDriveManager& driveManager,
                 iDravelInstance* instance)
{
    fStore = store;
    fWindow = std::make_shared<cLuaGGUIWindow>(instance, store, firstHandle, secondHandle, driveManager);
}

void cGGUI::idle()
{
    if (fWindow)
        fWindow->idle();
}

PlugWrap::iGUI* cGGUI::openWindow(PlugWrap::iHost* host, PlugWrap::iHostGUI* hostGUI)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual PlugWrap::iGUI *cGGUI::openWindow(PlugWrap::iHost *, PlugWrap::iHostGUI *)");
    if (!fWindow)
        return nullptr;
    fWindow->openWindow(host, hostGUI);
    auto proxy = std::make_unique<cGUIProxy>(this);
    proxy->setGUI(fWindow);
    fProxy = proxy.get();
    return proxy.release();
}

void cGGUI::objectChanged(int, int) {}

void cGGUI::guiDeleted()
{
    fProxy = nullptr;
    if (fWindow)
        fWindow->closeWindow();
}

void registerDravelGUIFactory()
{
    setGUIFactory([] { return std::make_unique<cGGUI>(); });
}
