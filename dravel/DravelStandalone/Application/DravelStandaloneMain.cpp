#include "dravel/DravelStandalone/Application/DravelStandaloneMain.h"

#include "dravel/DravelGUI/URLMessage.h"
#include "dravel/DravelGUI/cGGUI.h"
#include "dravel/DravelHTTP/DravelNetwork.h"
#include "dravel/DravelStandalone/Application/cDravelStandalone.h"
#include "dravel/DravelStandalone/StartupSteps.h"
#include "dravel/globals/cDravelGlobals.h"
#include "dravel/resources/CommandLineFlags.h"
#include "platform/PlugWrap/JUCE/DravelUserResourceFuncs.h"
#include "platform/common/Alert.h"
#include "platform/common/OSUtils.h"
#include "platform/linux/AlertPresenter.h"
#include "platform/linux/BroadcastBus.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// JUCE's box on the message thread when there is a display; elsewhere the desktop presenter's.
class cJuceAlertPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string& title, const std::string& message) override
    {
        const char* display = std::getenv("DISPLAY");
        auto* manager = juce::MessageManager::getInstanceWithoutCreating();
        if (!display || !*display || !manager || !manager->isThisTheMessageThread())
            return fDesktop->present(title, message);
        return juce::NativeMessageBox::showOkCancelBox(juce::MessageBoxIconType::WarningIcon,
                                                       juce::String::fromUTF8(title.c_str()),
                                                       juce::String::fromUTF8(message.c_str()), nullptr, nullptr)
                   ? kAnswerOk
                   : kAnswerCancel;
    }

private:
    std::shared_ptr<QIM::iAlertPresenter> fDesktop = QIM::createDesktopAlertPresenter();
};

// Raises the application's window, on the message thread.
class cWindowActivator : public QIM::iAppActivator
{
public:
    void activateApp() override
    {
        juce::MessageManager::callAsync([] {
            auto* application = dynamic_cast<cDravelStandalone*>(juce::JUCEApplicationBase::getInstance());
            if (application && application->getFilterWindow())
                application->getFilterWindow()->toFront(true);
        });
    }
};

void registerServices()
{
    setUserResourceFuncsInitializer(&dravelGlobals_InitUserResourceFuncs);
    registerDravelGlobals();
    registerDravelNetwork();
    registerDravelGUIFactory();
    QIM::setAlertPresenter(std::make_shared<cJuceAlertPresenter>());
    QIM::setAppActivator(std::make_shared<cWindowActivator>());
}

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new cDravelStandalone();
}

int dravelStandaloneMain(int argc, char* argv[])
{
    DravelStandalone::setCommandLineArgs(std::vector<std::string>(argv, argv + argc));
    DravelStandalone::closeInheritedDescriptors(::sysconf(_SC_OPEN_MAX));

    if (!DravelStandalone::isHelperProcess() && !DravelStandalone::isRunningInRootDaemon() &&
        QIM::forwardLaunchToMainCopy(QIM::broadcastBusOfCurrentUser(), DravelStandalone::getCommandLine(),
                                     std::string(kURLSchemeMarker)))
        return 0;

    DravelStandalone::setQuitHook([](int code) {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->setApplicationReturnValue(code);
        juce::JUCEApplicationBase::quit();
    });
    registerServices();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
