// The instance's host parameters: the host-exposed list built by the boot, what the host reads, names, formats
// and sets, the automation gestures the scripts drive, and the echo of script changes back to the host.

#include "dravel/DravelInstance/InstanceLoggingContext.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/CLocaleNumbers.h"
#include "platform/common/model/ModelHelpers.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

QIM::cInstancedCounters gGetParamCounters;

// The instance whose setParam is writing on this thread. A plain field shared by all threads would also hold
// back a script change that another thread makes while the host writes; the host's own write is the one change
// that must not go back to the host.
thread_local const cDravelInstance* tHostWriter = nullptr;

// Marks this thread as carrying a host write for the marker's scope. The previous mark is kept and
// put back, also when the scope is left by an exception, so a setParam nested inside another on
// the same thread doesn't wipe the outer mark.
class cHostWriteMarker
{
public:
    explicit cHostWriteMarker(const cDravelInstance* instance) : fPrevious(tHostWriter) { tHostWriter = instance; }
    ~cHostWriteMarker() { tHostWriter = fPrevious; }
    cHostWriteMarker(const cHostWriteMarker&) = delete;
    cHostWriteMarker& operator=(const cHostWriteMarker&) = delete;

private:
    const cDravelInstance* fPrevious;
};

// Matches the words anywhere in the name and with this capitalisation only: "Track1Solo" counts,
// "solo" does not.
bool isSoloOrMute(const std::string& name)
{
    return name.find("Solo") != std::string::npos || name.find("Mute") != std::string::npos;
}

// The format must hold exactly one floating-point conversion, because the value is passed as a
// single double.
std::string formatNumber(const char* format, float value)
{
    char text[64];
    Model::CLocale::format(text, sizeof(text), format, static_cast<double>(value));
    return text;
}

// The host's text of a value under a readout code; an unknown code shows the plain value.
std::string formatReadout(const std::string& code, float v)
{
    if (code == "%")
        return formatNumber("%.0f%%", v * 100.0f);
    // Centred on 0.5: 0 gives -100%, 0.5 gives 0% and 0.75 gives 50%.
    if (code == "+-%")
        return formatNumber("%.0f%%", (v - 0.5f) * 200.0f);
    // The test for zero or less also keeps 1/v from dividing by zero. At v = 0.5 this is 20 - 29 -
    // 2 = -11.00 dB, at v = 1 it is 10.00 dB.
    if (code == "sdb")
        return v <= 0.0f ? "-inf" : formatNumber("%.2f dB", 40.0f * v - 29.0f - 1.0f / v);
    // Same shape as "sdb" with a flatter slope: v = 0.5 gives 9 - 7 - 2 = 0.00 dB and v = 1 gives
    // 10.00 dB.
    if (code == "kdb")
        return v <= 0.0f ? "-inf" : formatNumber("%.2f dB", 18.0f * v - 7.0f - 1.0f / v);
    // The factor is ln 1000, so the range 0 to 1 runs exponentially from 20 Hz to 20000 Hz, with
    // about 632 Hz at 0.5.
    if (code == "lhz")
        return formatNumber("%.0f Hz", 20.0f * std::exp(6.9077554f * v));
    if (code == "swi")
        return v >= 0.5f ? "on" : "off";
    // The sign shows the side and the number the distance from the centre in percent: 0.25 gives
    // "<50", 0.75 gives ">50", and exactly 0.5 gives "0".
    if (code == "pan") {
        if (v < 0.5f)
            return formatNumber("<%.0f", (0.5f - v) * 200.0f);
        if (v > 0.5f)
            return formatNumber(">%.0f", (v - 0.5f) * 200.0f);
        return "0";
    }
    // Runs downwards: 0 gives 12.00 st and 1 gives -12.00 st. "eqg" below is reversed in the same
    // way, from 24.00 dB to -24.00 dB.
    if (code == "st")
        return formatNumber("%.2f st", (0.5f - v) * 24.0f);
    if (code == "eqg")
        return formatNumber("%.2f dB", (0.5f - v) * 48.0f);
    // The factor is ln 100, so the value runs from 0.10 through 1.00 at 0.5 to 10.00.
    if (code == "eqq")
        return formatNumber("%.2f", 0.1f * std::exp(4.6051702f * v));
    if (code == "idb")
        return formatNumber("%.1f dB", (v - 0.5f) * 24.0f);
    if (code == "rdb")
        return formatNumber("%.2f dB", (v - 0.5f) * 36.0f);
    if (code == "tdb")
        return formatNumber("%.0f dB", (v - 1.0f) * 50.0f);
    if (code == "hms")
        return formatNumber("%.0f ms", v * 90.0f + 10.0f);
    return formatNumber("%.2f", v);
}

} // namespace

bool cDravelInstance::isTraced(int id) const
{
    return gLogUtilsTraceVerbose || fStore->isMonitored(id);
}

// Fills the parallel lists whose shared position is the parameter's host index. The readout is
// chosen in a fixed order: a format in the ".meta" text, then a non-empty option list there, then
// the "HostTextStyle" child. A parameter with none of them throws and ends the build.
void cDravelInstance::buildHostExposedParams()
{
    const int listId = fStore->nameToId("Set_HostExposed");
    std::vector<int> ids;
    if (listId != -1)
        ids = Model::readIdArray(fStore, listId);
    // A list is script data: entries that name no object are left out.
    std::erase_if(ids, [&](int id) { return id < 0 || fStore->getName(id) == nullptr; });
    // Atomics can be neither copied nor moved, so the vector is made at its final size instead of
    // growing in the loop. After a throw below it can therefore be longer than the other lists.
    fHostExposedParamEditing = std::vector<std::atomic<bool>>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        const int id = ids[i];
        const std::string name = fStore->getName(id);
        auto info = std::make_shared<cHostExposedParamTextStyle>();
        info->useHostTextStyle = true;
        std::string traceText;
        const int metaId = fStore->nameToId((name + ".meta").c_str());
        if (metaId != -1) {
            std::string spec;
            fStore->getString(metaId, spec);
            Model::parseMetaSpec(spec.c_str(), &info->meta, true);
            if (info->meta.fFormat) {
                info->useHostTextStyle = false;
                traceText = *info->meta.fFormat;
            } else if (info->meta.fScale.fOptions && !info->meta.fScale.fOptions->empty()) {
                info->useHostTextStyle = false;
                traceText = "<options>";
            }
        }
        if (info->useHostTextStyle) {
            const int styleId = Model::childNameToId(fStore, id, "HostTextStyle", false, 1);
            if (styleId == -1)
                QIM_THROW(std::runtime_error("Automation parameter has no readout spec: " + name));
            fStore->getString(styleId, info->hostTextStyle);
        }
        // Appended together, so that a boot ending at a parameter without readout leaves the lists agreeing.
        fHostExposedParamNames.push_back(name);
        fHostExposedParamIdToModelId.push_back(id);
        fAutomationMirrorBackup.push_back(0.0f);
        fHostExposedParamInfo.push_back(std::move(info));
        // The index goes along as the listener's user id. It is registered after the entries are
        // appended because hostParamChanged looks them up by index without a range check.
        fStore->addListener(fDirectObserverHandle, id, static_cast<int>(i), nullptr, false);
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "HostExposed parameter: %d: %s: %s", static_cast<int>(i), name.c_str(),
                       traceText.c_str());
    }

    // Both switches are created as 0 when the store lacks them, which lets host writes through and
    // leaves script changes outside a gesture unsent. A throw in the loop above skips this step.
    fBlockAutomationFromHost.init(fStore, Model::getOrCreateFloat(fStore, "BlockAutomationFromHost", false, 0.0f),
                                  nullptr);
    fAlwaysPushAutomationToHost.init(fStore, Model::getOrCreateFloat(fStore, "AlwaysPushAutomationToHost", false, 0.0f),
                                     nullptr);
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "BlockAutomationFromHost = %d; AlwaysPushAutomationToHost = %d",
                   static_cast<int>(static_cast<float>(fBlockAutomationFromHost)),
                   static_cast<int>(static_cast<float>(fAlwaysPushAutomationToHost)));
}

int cDravelInstance::getParamCount()
{
    return static_cast<int>(fHostExposedParamIdToModelId.size());
}

const char* cDravelInstance::getParamName(int index)
{
    // Must come before the fallback to index 0, which needs at least one entry. The pointer
    // returned below points into the list's own string, so it stays valid as long as the instance
    // does.
    if (fHostExposedParamNames.empty())
        return "";
    if (index < 0 || index >= getParamCount())
        index = 0;
    return fHostExposedParamNames[index].c_str();
}

float cDravelInstance::getParamDefault(int index)
{
    // The default is whatever the store holds at the time of the call, so the answer depends on
    // when the host asks. The index must be in range; unlike getParam, nothing here corrects it.
    return fStore->getFloat(fHostExposedParamIdToModelId[index]);
}

int cDravelInstance::getParamSteps(int index)
{
    // One byte more than the 32 asked for, and zeroed, so that the text is still terminated for
    // strstr when all 32 are filled.
    char binaryType[33] = {};
    fStore->copyData(fBinaryTypeId, binaryType, 32);
    if (std::strstr(binaryType, "AAX") && isSoloOrMute(fHostExposedParamNames[index]))
        return 2;
    // A parameter with options has one step for each, so three options give 3; without options
    // INT_MAX stands for a continuous range.
    const auto& options = fHostExposedParamInfo[index]->meta.fScale.fOptions;
    return options && !options->empty() ? static_cast<int>(options->size()) : INT_MAX;
}

bool cDravelInstance::isUsingLegacyAutomationParamIds()
{
    // The store is tested because a failed boot may have left none. Only a value of exactly 1
    // counts as on.
    const int id = fStore ? fStore->nameToId("UseLegacyAutomationParamIds") : -1;
    return id != -1 && fStore->getFloat(id) == 1.0f;
}

float cDravelInstance::getParam(int index)
{
    if (fHostExposedParamIdToModelId.empty())
        return 0.0f;
    // An index out of range reads the first parameter: with 10 parameters, index 10 is treated as
    // 0.
    if (index < 0 || index >= getParamCount())
        index = 0;
    cInstanceLoggingContext context(fStore, gGetParamCounters, "getParam");
    const int id = fHostExposedParamIdToModelId[index];
    const float value = fStore->getFloat(id);
    if (isTraced(id))
        QIM::trace(QIM::DEBUG, "getParam %d: %s (%f)", index, fHostExposedParamNames[index].c_str(),
                   static_cast<double>(value));
    return value;
}

std::string cDravelInstance::getParamAsText(int index, float value)
{
    const std::string& name = fHostExposedParamNames[index];
    // Formats the value passed in, not the stored one, so the host can ask about values it has not
    // set. The threshold is strict: 0.5 gives "Off".
    if (fHost && fHost->getWrapperType() == PlugWrap::kWrapperTypeAAX && isSoloOrMute(name))
        return value > 0.5f ? "On" : "Off";
    const cHostExposedParamTextStyle& info = *fHostExposedParamInfo[index];
    if (!info.useHostTextStyle) {
        char text[256];
        info.meta.scaleAndFormatValue(text, sizeof(text), value);
        return text;
    }
    return formatReadout(info.hostTextStyle, value);
}

void cDravelInstance::setParam(int index, float value)
{
    if (fHostExposedParamIdToModelId.empty())
        return;
    // Set before the store write, since the notification runs inside setFloat and has to find the
    // mark. It lasts until this method returns.
    const cHostWriteMarker marker(this);
    if (index < 0 || index >= getParamCount())
        index = 0;
    // Whatever is thrown, by the store or by a listener it notifies, ends here as a trace line and
    // does not reach the host.
    try {
        const int id = fHostExposedParamIdToModelId[index];
        const bool blocked = static_cast<float>(fBlockAutomationFromHost) != 0.0f;
        // Traced before the write, as the old value can no longer be read afterwards.
        if (isTraced(id))
            QIM::trace(QIM::DEBUG, "setParam %d: %s to %f (was %f) %s", index, fHostExposedParamNames[index].c_str(),
                       static_cast<double>(value), static_cast<double>(fStore->getFloat(id)), blocked ? "BLOCKED" : "");
        // The direct notification of this write reaches hostParamChanged on this thread, under the marker.
        if (!blocked)
            fStore->setFloat(id, value);
    } catch (...) {
        QIM::trace(QIM::ERROR, "%s", "cDravelInstance::setParam unknown exception");
    }
}

void cDravelInstance::hostParamChanged(int id, int index)
{
    const float value = fStore->getFloat(id);
    const char* name = fHostExposedParamNames[index].c_str();
    const bool traced = isTraced(id);
    if (traced)
        QIM::trace(QIM::DEBUG, "cDravelInstance::objectChanged %d %s to %f", index, name, static_cast<double>(value));
    // Compares with this instance, so a change made here while another instance's setParam runs on
    // the same thread still goes to the host.
    if (tHostWriter == this)
        return;
    const bool editing = fHostExposedParamEditing[index].load();
    if (traced)
        QIM::trace(QIM::DEBUG, "setEditParam %d %s to %f (is editing: %s)", index, name, static_cast<double>(value),
                   editing ? "Yes" : "No");
    if (!fHost)
        return;
    // Within an open gesture the host has already had its begin, so only the value is sent.
    // Outside one, the change gets a complete gesture of its own if the always-push switch is on;
    // otherwise the host is not told.
    if (editing) {
        fHost->setEditParam(index, value);
    } else if (static_cast<float>(fAlwaysPushAutomationToHost) != 0.0f) {
        fHost->beginEditParam(index);
        fHost->setEditParam(index, value);
        fHost->endEditParam(index);
    }
}

namespace {

// The host index of a model id, or -1 for an id that is not host-exposed.
int hostIndexOf(const std::vector<int>& modelIds, int modelId)
{
    // The first match wins, so an id listed twice resolves to its lower index.
    for (size_t i = 0; i < modelIds.size(); ++i)
        if (modelIds[i] == modelId)
            return static_cast<int>(i);
    return -1;
}

} // namespace

void cDravelInstance::beginEditAutomationParam(int modelId)
{
    const int i = hostIndexOf(fHostExposedParamIdToModelId, modelId);
    // A repeated begin is dropped, so the host gets one begin for each gesture. Test and store are
    // separate steps, which relies on the message thread alone setting the flags.
    if (i == -1 || fHostExposedParamEditing[i].load())
        return;
    fHostExposedParamEditing[i].store(true);
    if (isTraced(modelId))
        QIM::trace(QIM::DEBUG, "beginEditAutomationParam %d %s", i, fHostExposedParamNames[i].c_str());
    if (fHost)
        fHost->beginEditParam(i);
}

// Passes the value to the host only; the store is not written here. Outside an open gesture the
// call does nothing.
void cDravelInstance::setEditAutomationParam(int modelId, float value)
{
    const int i = hostIndexOf(fHostExposedParamIdToModelId, modelId);
    if (i == -1 || !fHostExposedParamEditing[i].load())
        return;
    if (isTraced(modelId))
        QIM::trace(QIM::DEBUG, "setEditAutomationParam %d %s to %f", i, fHostExposedParamNames[i].c_str(),
                   static_cast<double>(value));
    if (fHost)
        fHost->setEditParam(i, value);
}

void cDravelInstance::endEditAutomationParam(int modelId)
{
    const int i = hostIndexOf(fHostExposedParamIdToModelId, modelId);
    if (i == -1 || !fHostExposedParamEditing[i].load())
        return;
    if (isTraced(modelId))
        QIM::trace(QIM::DEBUG, "endEditAutomationParam %d %s", i, fHostExposedParamNames[i].c_str());
    if (fHost)
        fHost->endEditParam(i);
    // Cleared after the host has been told, so until then hostParamChanged still treats changes as
    // part of this gesture.
    fHostExposedParamEditing[i].store(false);
}

// Writes the backup into the store and then reports each parameter to the host as a complete
// gesture. The backup entries start at 0 from the boot, so setState has to have refilled them
// first. Without a host the store is still restored.
void cDravelInstance::pushAutomationToHost()
{
    for (int i = 0; i < getParamCount(); ++i) {
        const int id = fHostExposedParamIdToModelId[i];
        fStore->setFloat(id, fAutomationMirrorBackup[i]);
        // Read back so that the host gets what the store holds after the write and its
        // notifications.
        const float value = fStore->getFloat(id);
        if (isTraced(id))
            QIM::trace(QIM::DEBUG, "pushAutomationToHost: (%3d) %s = %f", i, fHostExposedParamNames[i].c_str(),
                       static_cast<double>(value));
        if (fHost) {
            fHost->beginEditParam(i);
            fHost->setEditParam(i, value);
            fHost->endEditParam(i);
        }
    }
}
