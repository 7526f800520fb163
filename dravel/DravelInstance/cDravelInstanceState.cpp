// The instance's plug-in state: the list "Set_State" as a map, applied under the instance's named mutex, with
// the backup of the host parameters that pushAutomationToHost later sends.

#include "dravel/DravelInstance/PlugState.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelHelpers.h"

bool cDravelInstance::hasStateValues() const
{
    // A boot that failed before its state values leaves no state; the host's calls (also from destructors) must
    // not throw for that.
    if (!fStore)
        return false;
    for (const char* name : {"Set_State", "UnrecognizedStateParams", "SetStateCounter"})
        if (fStore->nameToId(name) == -1)
            return false;
    return true;
}

void cDravelInstance::getState(PlugWrap::tStateMap& state)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual void cDravelInstance::getState(std::map<std::string, std::string> &)");
    if (!hasStateValues())
        return;
    getPlugState(fStore, state, "Set_State");
    for (int i = 0; i < getParamCount(); ++i) {
        const int id = fHostExposedParamIdToModelId[i];
        if (isTraced(id))
            QIM::trace(QIM::DEBUG, "getState() %3d = (%s) %f (%s)", i, fHostExposedParamNames[i].c_str(),
                       static_cast<double>(fStore->getFloat(id)), getParamAsText(i, getParam(i)).c_str());
    }
}

void cDravelInstance::setState(const PlugWrap::tStateMap& state)
{
    QIM::cScopeTrace scope(true, QIM::INFO);
    scope("%s", "virtual void cDravelInstance::setState(const std::map<std::string, std::string> &)");
    if (!hasStateValues())
        return;
    char mutexName[32];
    QIM::format(mutexName, sizeof(mutexName), "SetState%d", fStore->getInstanceId());
    // Held until the return, also when setPlugState throws.
    const auto lock = fGlobals->lockMutex(mutexName, false);
    setPlugState(fStore, fGlobals, state, "Set_State");

    const int mirrorId = fStore->nameToId("Set_AutomationMirror");
    if (mirrorId == -1)
        return;
    // Only the number of listed ids matters: the backup is taken from the host parameters themselves.
    const size_t mirrored = Model::readIdArray(fStore, mirrorId).size();
    if (mirrored != fHostExposedParamIdToModelId.size()) {
        if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
            QIM::trace(QIM::INFO, "%s",
                       "WARNING Set_AutomationMirror: params.size() != fHostExposedParamIdToModelId.size()");
        return;
    }
    fAutomationMirrorBackup.clear();
    for (int i = 0; i < getParamCount(); ++i) {
        const int id = fHostExposedParamIdToModelId[i];
        const float value = fStore->getFloat(id);
        fAutomationMirrorBackup.push_back(value);
        if (isTraced(id))
            QIM::trace(QIM::DEBUG, "Set_AutomationMirror: backup (%3d) %s = %f", i, fHostExposedParamNames[i].c_str(),
                       static_cast<double>(value));
    }
}
