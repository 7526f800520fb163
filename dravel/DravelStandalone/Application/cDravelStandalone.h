#pragma once
// The JUCE application object: starts the process as the main copy, a helper copy or the root helper copy (the
// command line says which), opens the standalone window (a helper copy runs without one) and feeds command lines
// to the GUI scripts. The real
// teardown happens in the destructor, in the order the window's saves need. Message thread only.

#include "dravel/DravelStandalone/Application/QueuedXEvents.h"
#include "dravel/DravelStandalone/Application/StandaloneFilterWindow.h"
#include "dravel/DravelStandalone/BroadcastBusDelivery.h"
#include "dravel/globals/cDravelLogInitializer.h"

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class cDravelStandalone : public juce::JUCEApplication
{
public:
    cDravelStandalone();
    ~cDravelStandalone() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void unhandledException(const std::exception* exception, const juce::String& sourceFile, int line) override;

    // Null until initialise has made it; a helper copy never has one.
    StandaloneFilterWindow* getFilterWindow() const { return fFilterWindow.get(); }
    // A helper copy's processor and editor, made by initialise in place of the window.
    cWindowlessHost* getHelperHost() const { return fHelperHost.get(); }

private:
    void initialiseSteps(const juce::String& commandLine);
    void openWindow(const juce::String& name, bool runInBackground);
    // A start that cannot go on: the one alert with the reason, then a quit with a failure status.
    void failStart(const std::exception* exception);

    pDravelLogInitializer fLogInitializer;
    std::unique_ptr<StandaloneFilterWindow> fFilterWindow;
    std::unique_ptr<cWindowlessHost> fHelperHost;
    // Declared after the window it watches, gone before it.
    std::unique_ptr<cQueuedXEventsWaker> fXEventsWaker;
    std::unique_ptr<cBroadcastBusDelivery> fBusDelivery;
};

// The device-state settings file of an application name: <config home>/<name>/Settings/<name>.devicestate.
juce::File deviceStateFile(const juce::String& applicationName);
// Opens it; a file that does not load is opened anew after 50 ms, at most three times, and the last attempt is
// used whatever its state.
std::unique_ptr<juce::PropertiesFile> openDeviceState(const juce::String& applicationName);
