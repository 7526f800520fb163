#pragma once
// The log initializer: the first thing of the framework a process makes. It names the log file after the moment
// the process started, reserves the name against other processes, points the trace facility at it, switches
// tracing on when the user asked for it with a switch file, and routes JUCE's log messages into the trace.
// One shared initializer per process; the framework globals hold it and share its resource instance.

#include "dravel/resources/cInterProcessLock.h"
#include "dravel/resources/iIOResourceInstance.h"

#include <functional>
#include <memory>
#include <string>

#include <juce_core/juce_core.h>

// JUCE's log messages as INFO trace lines, while info or verbose tracing is on. Installed as JUCE's current
// logger for its life.
class cJuceLogger : public juce::Logger
{
public:
    ~cJuceLogger() override;
    void logMessage(const juce::String& message) override;
};

class cDravelLogInitializer
{
public:
    // The clock ("%Y-%m-%d - %H-%M-%S" now) and the wait between the two lock attempts; tests replace them.
    struct cHooks
    {
        std::function<std::string()> fNow;
        std::function<void(int ms)> fSleep;
    };
    static cHooks defaultHooks();

    explicit cDravelLogInitializer(const cHooks& hooks = defaultHooks());
    ~cDravelLogInitializer();
    cDravelLogInitializer(const cDravelLogInitializer&) = delete;
    cDravelLogInitializer& operator=(const cDravelLogInitializer&) = delete;

    const pIOResourceInstance& getResourceInstance() const { return fResourceInstance; }
    const std::string& getStartDate() const { return fStartDate; }
    // Whether this process holds the lock on the log file name.
    bool holdsLogLock() const { return fLogLock != nullptr; }
    // The log file's name in the "logs" domain.
    const std::string& getLogName() const { return fLogName; }

private:
    pIOResourceInstance fResourceInstance;
    pResourceLock fLogLock;
    std::string fStartDate;
    cJuceLogger fJuceLogger;
    std::string fLogName;
};

using pDravelLogInitializer = std::shared_ptr<cDravelLogInitializer>;

// The log file name of a start date and an application mode postfix (empty or " " + mode).
std::string dravelLogName(const std::string& startDate, const std::string& appModePostfix);

// The live initializer of the process, or a new one when none is alive; safe from any thread.
pDravelLogInitializer getDravelLogInitializer();
