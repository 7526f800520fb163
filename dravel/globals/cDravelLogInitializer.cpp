/*
 * Sets up logging for the process and shares that setup among its users. The constructor installs
 * the JUCE logger, derives the log name from the start time and mode, tries to lock that name,
 * gives the trace its path and then looks for the two switch files. getDravelLogInitializer hands
 * out the live initializer or makes one, so the setup lasts as long as somebody holds the pointer.
 * The clock and the wait come in as hooks.
 */
#include "dravel/globals/cDravelLogInitializer.h"

#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/OSUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/VemiThreads.h"

namespace {

constexpr int kLogLockRetryMs = 1000;

} // namespace

cJuceLogger::~cJuceLogger()
{
    // JUCE keeps a plain pointer to its current logger and does not own it, so it must be cleared
    // before this object is gone.
    juce::Logger::setCurrentLogger(nullptr);
}

void cJuceLogger::logMessage(const juce::String& message)
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "JUCE: %s", message.toRawUTF8());
}

std::string dravelLogName(const std::string& startDate, const std::string& appModePostfix)
{
    return startDate + " Standalone" + appModePostfix + " Log.txt";
}

cDravelLogInitializer::cHooks cDravelLogInitializer::defaultHooks()
{
    return {[] { return getDateString(0); }, [](int ms) { VemiThreads::Thread::sleep(ms); }};
}

cDravelLogInitializer::cDravelLogInitializer(const cHooks& hooks)
    : fResourceInstance(createIOResourceInstance()), fStartDate(hooks.fNow())
{
    juce::Logger::setCurrentLogger(&fJuceLogger);
    QIM::cScopeTrace scope(gLogUtilsTraceInfo || gLogUtilsTraceVerbose, QIM::INFO);
    scope("%s", "cDravelLogInitializer::cDravelLogInitializer()");
    QIM::setTitle(getDravelPluginName());

    fLogName = dravelLogName(fStartDate, DravelStandalone::getAppModePostfix());
    // Another copy started in the same second in the same mode holds the name: wait once, then share its file.
    fLogLock = fResourceInstance->lockResource("logs", fLogName.c_str(), 0);
    if (!fLogLock) {
        hooks.fSleep(kLogLockRetryMs);
        fLogLock = fResourceInstance->lockResource("logs", fLogName.c_str(), 0);
    }
    QIM::setLogPath(ConvertToUTF8(fResourceInstance->getResourcePath("logs", fLogName.c_str())));

    // Looked up after the log path is set, so that the lines traced here go to the named file. The
    // switches are independent, and with both files present both calls are made.
    if (fResourceInstance->resourceExists("user", "Settings/do_trace.txt")) {
        QIM::verboseTracing(true, false);
        QIM::trace(QIM::INFO, "VERBOSE TRACING IS ON DUE do_trace.txt");
    }
    if (fResourceInstance->resourceExists("user", "Settings/do_trace_no_debug.txt")) {
        QIM::infoTracing(true);
        QIM::trace(QIM::INFO, "INFO TRACING IS ON DUE do_trace_no_debug.txt");
    }
}

cDravelLogInitializer::~cDravelLogInitializer()
{
    QIM::cScopeTrace scope(gLogUtilsTraceInfo || gLogUtilsTraceVerbose, QIM::INFO);
    scope("%s", "cDravelLogInitializer::~cDravelLogInitializer()");
}

pDravelLogInitializer getDravelLogInitializer()
{
    QIM::cScopeTrace scope(gLogUtilsTraceInfo || gLogUtilsTraceVerbose, QIM::INFO);
    scope("%s", "pDravelLogInitializer getDravelLogInitializer()");
    static VemiThreads::Mutex sMutex;
    static std::weak_ptr<cDravelLogInitializer> sWeak;    // guarded by sMutex
    static cDravelLogInitializer* sInitializer = nullptr; // guarded by sMutex
    // Held through the construction, so that threads arriving together get one initializer. The
    // weak reference does not keep it alive: once the last holder lets go, the next call builds a
    // new one.
    VemiThreads::MutexLock lock(sMutex);
    if (pDravelLogInitializer live = sWeak.lock(); live && sInitializer)
        return live;
    pDravelLogInitializer made = std::make_shared<cDravelLogInitializer>();
    sWeak = made;
    sInitializer = made.get();
    return made;
}
