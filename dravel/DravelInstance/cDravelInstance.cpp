/*
 * Builds and runs one instance of the plug-in around a model store. The constructor boots and then
 * starts the thread; boot creates the store and its values, attaches observers, runs the boot
 * script, creates engine and GUI, and finally settles until no part has changes left to deliver.
 * After that, store changes come back through objectChanged, where a user id selects the reaction.
 * The order of the boot steps matters, since later ones look up values by name that earlier ones
 * have created.
 */
#include "dravel/DravelInstance/cDravelInstance.h"

#include "dravel/DravelInstance/TraceTextLines.h"
#include "dravel/resources/CommandLineFlags.h"
#include "dravel/resources/DravelIdentity.h"
#include "platform/common/Alert.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/common/cCsvTable.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <new>
#include <stdexcept>

namespace {

int getOrCreateNumber(const Model::pStore& store, const char* name, float value)
{
    return Model::getOrCreateFloat(store, name, false, value);
}

std::string readText(iDravelGlobals& globals, const char* domain, const char* path, bool flat)
{
    std::string text;
    globals.getTextResource(domain, path, flat, text, true);
    return text;
}

} // namespace

// doBoot reports an exception through fBootFailed and an alert instead of passing it on, so
// start() follows a failed boot as well.
cDravelInstance::cDravelInstance(PlugWrap::iHost* host)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "cDravelInstance::cDravelInstance(PlugWrap::iHost *)");
    doBoot(host);
    start();
}

cDravelInstance::~cDravelInstance()
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual cDravelInstance::~cDravelInstance()");
    // The pending state is set before the swap. If fRenderState is not 0, the swap leaves it alone
    // and the 4 is already waiting in fPendingRenderState. join() comes last, so that the thread
    // has ended before the members it uses are destroyed.
    VemiThreads::AtomicInt::assign(&fPendingRenderState, 4);
    VemiThreads::AtomicInt::swapIfEqual(&fRenderState, 0, 4);
    join();
}

void cDravelInstance::doBoot(PlugWrap::iHost* host)
{
    // Released in reverse order of creation: the observer handles before the store that made them,
    // the store before the globals it came from.
    fDirectObserverHandle.reset();
    fQueuedObserverHandle.reset();
    fStore.reset();
    fGlobals.reset();
    fHost = host;
    const char* const failed = "cDravelInstance::doBoot() FAILED!";
    try {
        bootSteps();
        return;
    } catch (const std::bad_alloc& e) {
        fBootFailed = true;
        QIM::alert((QIM::getGeneralErrorMessage(true) + failed + " exception: " + e.what()).c_str());
    } catch (const std::exception& e) {
        fBootFailed = true;
        QIM::alert((QIM::getGeneralErrorMessage(false) + failed + " exception: " + e.what()).c_str());
    } catch (...) {
        fBootFailed = true;
        QIM::alert((QIM::getGeneralErrorMessage(false) + failed + "unknown exception").c_str());
    }
}

void cDravelInstance::bootSteps()
{
    fGlobals = getDravelGlobals();
    iDravelGlobals& globals = *fGlobals;

    const float traceLevel = globals.resourceExists("user", "Settings/do_trace.txt", false) ? 1.0f : 0.0f;
    // Copies the application's dont_trace.txt to the user's settings if the user has neither trace
    // file. Once copied it exists there, so later boots skip this and leave the user's file alone.
    if (traceLevel == 0.0f && !globals.resourceExists("user", "Settings/dont_trace.txt", false) &&
        globals.resourceExists("app", "dont_trace.txt", true))
        globals.saveTextResource("user", "Settings/dont_trace.txt", false,
                                 readText(globals, "app", "dont_trace.txt", true), false);

    // Stays in force if the file is missing or its text does not convert to a number.
    int maxObjects = 10000;
    if (globals.resourceExists("app", "MaxModelObjects.txt", true)) {
        int limit = 0;
        if (ConvertDecimalStringToInt(readText(globals, "app", "MaxModelObjects.txt", true), limit))
            maxObjects = limit;
    }
    fStore = globals.createParameterStore(maxObjects);

    getOrCreateNumber(fStore, "ResetMeasurements", 0.0f);
    getOrCreateNumber(fStore, "StartTimedMeasurements", 0.0f);
    Model::getOrCreateFloat(fStore, "TimeStamp", true, 0.0f);
    getOrCreateNumber(fStore, "SampleRate", 0.0f);

    publishSystemValues();

    // Diagnostics.
    std::string monitorText;
    if (globals.resourceExists("user", "Settings/model_trace_monitor.txt", false))
        monitorText = readText(globals, "user", "Settings/model_trace_monitor.txt", false);
    getOrCreateText(fStore, "model_trace_monitor", monitorText);
    // Passes false because the text has just come from the settings file and need not be written
    // back.
    if (!monitorText.empty())
        updateModelTraceMonitor(false);
    const int bigDebugId = getOrCreateNumber(fStore, "BigDebug_Enable", 0.0f);
    if (globals.resourceExists("user", "Settings/big_debug.txt", false)) {
        const std::string text = readText(globals, "user", "Settings/big_debug.txt", false);
        // Looks at the first character only, so a line end after the 1 does no harm.
        fStore->setFloat(bigDebugId, text.starts_with("1") ? 1.0f : 0.0f);
    }
    // One value for each cell of the trace line ring, traceText1 to traceText12, each starting out
    // with its own name as text.
    for (int i = 1; i <= 12; ++i) {
        const std::string name = "traceText" + std::to_string(i);
        getOrCreateText(fStore, name.c_str(), name);
    }
    if (fStore->getFloat(bigDebugId) == 1.0f)
        QIM::setTraceHook(traceTextHook, nullptr);

    // State values.
    const int setStateId = getOrCreateText(fStore, "Set_State", "");
    std::string uuid;
    // Looked up, not created, so the value must be in the store by now. Its current text becomes
    // the default in its metadata.
    const int uuidId = fStore->nameToId("StateInstanceUUID");
    fStore->getString(uuidId, uuid);
    Model::createMetaString(fStore, "StateInstanceUUID", "meta", Model::metaSpecString(uuid.c_str()).c_str());
    const int productNameId = getOrCreateText(fStore, "StateProductName", getDravelPluginName());
    Model::createMetaString(fStore, "StateProductName", "meta", Model::metaSpecString(getDravelPluginName()).c_str());
    // Puts both values on the list that the host state is saved from and restored to, so the
    // product name travels with each state and can be checked on loading.
    Model::addToIdArray(fStore, setStateId, {uuidId, productNameId}, true);
    getOrCreateNumber(fStore, "SetStateCounter", 0.0f);
    getOrCreateText(fStore, "StateIncompatibleReason", "");
    getOrCreateText(fStore, "UnrecognizedStateParams", "{}");
    fBinaryTypeId = getOrCreateText(fStore, "BinaryType", "");

    fDirectObserverHandle = fStore->createObserverHandle(this, true, -1);
    fQueuedObserverHandle = fStore->createObserverHandle(this, false, -1);
    // The fixed user ids are negative to keep them apart from the host parameters, whose user ids
    // are indices from 0 up. objectChanged has one case for each.
    fStore->addListener(fDirectObserverHandle, getOrCreateNumber(fStore, "do_trace", traceLevel), -100, nullptr, false);
    fStore->addListener(fDirectObserverHandle, getOrCreateNumber(fStore, "reboot", 0.0f), -101, nullptr, false);
    fStore->addListener(fDirectObserverHandle, Model::nameToIdThrowOnFail(fStore, "model_trace_monitor"), -103, nullptr,
                        false);
    fMeasurePerformanceId = getOrCreateNumber(fStore, "MeasurePerformance", 0.0f);
    fStore->addListener(fQueuedObserverHandle, fMeasurePerformanceId, -102, nullptr, false);

    Model::initArrayObjects(fProcessTimeHistory, fStore, "MeasuredProcessTimeHistory", kProcessTimeHistorySize, false,
                            0.0f);
    fZoom.init(fStore, getOrCreateNumber(fStore, "DravelZoom", 1.0f), nullptr);

    // Created only after the values and observers above, so the boot script can find the values by
    // name and its changes to them are noticed.
    fLua = LuaWithModel_createInstance(fStore, fGlobals, this, false, true);
    fLua->doResource("app", "Boot" + DravelStandalone::getAppModePostfix() + ".lua", true, true, "luaErrorFunc");

    readUserIdentity();
    createEngineAndGUI();

    buildHostExposedParams();

    // Comes last, so changes made by the script, the engine and the GUI during boot are delivered
    // before the constructor goes on.
    settle();

    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose) {
        QIM::trace(QIM::INFO, "%s", "Creating cDravelInstance");
        QIM::trace(QIM::INFO, "Testing QIM_TRACE: %s %d, %f", "testing", 1, 2.0);
    }
}

// Row 0 of user.csv holds id, forum name and e-mail in that order. Without the file the id is -1
// and both texts are empty; the three values exist either way, so readers need not test for them.
void cDravelInstance::readUserIdentity()
{
    const std::string domain = std::string(getDravelTandrelName()) + "/user";
    int userId = -1;
    std::string forumName;
    std::string email;
    if (fGlobals->resourceExists(domain.c_str(), "user.csv", true)) {
        const std::string text = readText(*fGlobals, domain.c_str(), "user.csv", true);
        cCsvTable table;
        parseCsvTable(table, text.c_str(), static_cast<int>(text.size()), ',', '"', '\r', '\n');
        // atoi gives 0, not -1, for a cell that holds no number.
        userId = atoi(table.cell(0, 0));
        forumName = table.cell(0, 1);
        email = table.cell(0, 2);
    }
    getOrCreateNumber(fStore, "UserId", static_cast<float>(userId));
    getOrCreateText(fStore, "UserForumNameCached", forumName);
    getOrCreateText(fStore, "UserEmailCached", email);
}

// Engine and GUI get the same two observer handles and the same drive manager. A build may lack
// either one; its pointer then stays null and users such as settle must test for it.
void cDravelInstance::createEngineAndGUI()
{
    const auto firstHandle = fStore->createObserverHandle(this, false, -1);
    const auto secondHandle = fStore->createObserverHandle(this, false, 20000);
    const auto driveManager = std::make_shared<Block::cDriveManager>();

    fAudioEngine = AudioEngine_createInstance();
    if (fAudioEngine)
        fAudioEngine->init(fStore, firstHandle, secondHandle, driveManager);
    else
        QIM::trace(QIM::INFO, "%s", "cDravelInstance::doBoot(): no audio engine in this build");

    fGUI = GUI_createInstance();
    if (fGUI)
        fGUI->init(fStore, firstHandle, secondHandle, driveManager, this);
    else
        QIM::trace(QIM::INFO, "%s", "cDravelInstance::doBoot(): no GUI in this build");
}

// Each round lets engine, scripts, GUI and the instance's own queue deliver what is pending and
// adds up their counts. One part's work may make new work for another, so only a round in which
// all four report 0 ends the loop.
void cDravelInstance::settle()
{
    // Scripts that change values in every round would keep the boot from returning; the bound ends it.
    for (int round = 0;; ++round) {
        // Tested before the work of a round, so at most kSettleRoundLimit rounds run. Reaching the
        // limit is traced as an error, and the boot carries on.
        if (round == kSettleRoundLimit) {
            QIM::trace(QIM::ERROR, "%s", "cDravelInstance::doBoot() settle loop detected!!!");
            return;
        }
        const int a = fAudioEngine ? fAudioEngine->flush() : 0;
        const int b = fLua->sendNotifications(1, 0.0f);
        const int c = fGUI ? fGUI->flush() : 0;
        const int d = fStore->processNotifications(fQueuedObserverHandle);
        if (a + b + c + d == 0)
            return;
    }
}

// An empty text turns monitoring off, "*" monitors everything, and a text such as "Gain|Zoom" is
// split into the fragments "Gain" and "Zoom" to monitor by.
void cDravelInstance::updateModelTraceMonitor(bool save)
{
    std::string text;
    fStore->getString(Model::nameToIdThrowOnFail(fStore, "model_trace_monitor"), text);
    if (text.empty()) {
        fStore->setMonitor(false, nullptr);
    } else if (text == "*") {
        fStore->setMonitor(true, nullptr);
    } else {
        std::vector<std::string> fragments;
        splitString(fragments, text, "|");
        fStore->setMonitor(true, &fragments);
    }
    // An empty text is saved too, so monitoring that was turned off stays off at the next boot.
    if (save)
        fGlobals->saveTextResource("user", "Settings/model_trace_monitor.txt", false, text, false);
}

void cDravelInstance::objectChanged(int id, int userId)
{
    switch (userId) {
    case -100:
        QIM::verboseTracing(fStore->getFloat(id) != 0.0f, false);
        break;
    case -101: {
        const float value = fStore->getFloat(id);
        if (value != 0.0f && fHost)
            fHost->reboot(PlugWrap::normaliseRebootStyle(Diluculum::truncateToInt(value)));
        if (value != 0.0f)
            fStore->setFloat(id, 0.0f);
        break;
    }
    case -102:
        fMeasurePerformance = fStore->getFloat(id) != 0.0f;
        // Clears what an earlier measurement left behind, so one cut off by the switch does not
        // run into the next.
        fMeasureNesting = 0;
        fMeasureStart = 0;
        break;
    case -103:
        updateModelTraceMonitor(true);
        break;
    default:
        // A user id without an entry in the table is ignored.
        if (userId >= 0 && userId < static_cast<int>(fHostExposedParamIdToModelId.size()))
            hostParamChanged(id, userId);
        break;
    }
}

// The text is used only for a value that has to be created; one that exists keeps its content.
int cDravelInstance::getOrCreateText(const Model::pStore& store, const char* name, const std::string& text)
{
    int id = store->nameToId(name);
    if (id == -1) {
        id = store->create(name, 1);
        store->setData(id, text.c_str(), -1);
    }
    return id;
}

// The caller owns the returned object. The boot has already run, successfully or not, when this
// returns.
PlugWrap::iPlug* plug_createInstance(PlugWrap::iHost* host)
{
    return new cDravelInstance(host);
}
