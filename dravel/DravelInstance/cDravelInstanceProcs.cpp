// The instance's own procs, idle, the editor questions and the getters the GUI object and the engine use.

#include "dravel/DravelInstance/InstanceLoggingContext.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

QIM::cInstancedCounters gCreateEditorCounters;

iIOResourceInstance& resourceInstanceOf(iDravelGlobals& globals)
{
    iIOResourceInstance* resources = globals.getResourceInstance();
    if (!resources)
        QIM_THROW(std::runtime_error("No resource instance"));
    return *resources;
}

} // namespace

void cDravelInstance::proc(const std::string& name, const Diluculum::LuaValueList& args,
                           Diluculum::LuaValueList& results)
{
    if (name == "restartAsAdmin") {
        const std::string text = args.size() > 1 ? args[1].asString() : std::string();
        resourceInstanceOf(*fGlobals).restartAsAdmin(text.empty() ? nullptr : text.c_str());
    } else if (name == "getDomainPath") {
        if (args.size() < 2)
            QIM_THROW(std::runtime_error("getDomainPath: the domain is missing"));
        const std::string& domain = args[1].asString();
        results.emplace_back(ConvertToUTF8(resourceInstanceOf(*fGlobals).getResourcePath(domain.c_str(), nullptr)));
    } else {
        QIM_THROW(std::runtime_error("No such proc (in instance): " + name));
    }
}

void cDravelInstance::idle()
{
    releaseKeptForEngine();
    if (fGUI)
        fGUI->idle();
}

bool cDravelInstance::hasEditor()
{
    if (!fStore)
        return false;
    const int id = fStore->nameToId("HasEditor");
    return id == -1 || fStore->getFloat(id) != 0.0f;
}

PlugWrap::iGUI* cDravelInstance::createEditor(PlugWrap::iHostGUI* hostGUI)
{
    if (!fGUI)
        return nullptr;
    cInstanceLoggingContext context(fStore, gCreateEditorCounters, "createEditor");
    return fGUI->openWindow(fHost, hostGUI);
}

int cDravelInstance::getIntValue(const char* name)
{
    // A partly booted instance may lack the window's values: they read as 0.
    const int id = fStore ? fStore->nameToId(name) : -1;
    return id == -1 ? 0 : Diluculum::truncateToInt(fStore->getFloat(id));
}

int cDravelInstance::getPlugSize(const char* signature, const char* size, const char* extra, const char* minimum)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", signature);
    const int plain = getIntValue(size);
    if (getIntValue("BigDebug_Enable") == 0)
        return plain;
    const int extended = static_cast<int>(std::clamp<int64_t>(int64_t(plain) + getIntValue(extra), INT_MIN, INT_MAX));
    return std::max(extended, getIntValue(minimum));
}

int cDravelInstance::getWidth()
{
    return getPlugSize("virtual int cDravelInstance::getWidth()", "PlugWidth", "BigDebug_ExtraWidth",
                       "BigDebug_MinWidth");
}

int cDravelInstance::getHeight()
{
    return getPlugSize("virtual int cDravelInstance::getHeight()", "PlugHeight", "BigDebug_ExtraHeight",
                       "BigDebug_MinHeight");
}

namespace {

// Zoom and idle rate divide: a value that is not a positive number reads as the default.
float positiveOr(float value, float fallback)
{
    return std::isfinite(value) && value > 0.0f ? value : fallback;
}

} // namespace

float cDravelInstance::getZoom()
{
    // A boot that failed before the zoom was bound shows the editor unzoomed.
    return fZoom.isBound() ? positiveOr(static_cast<float>(fZoom), 1.0f) : 1.0f;
}

float cDravelInstance::getIdleRate()
{
    const int id = fStore ? fStore->nameToId("DravelIdleRate") : -1;
    return id == -1 ? 60.0f : positiveOr(fStore->getFloat(id), 60.0f);
}

PlugWrap::iHost* cDravelInstance::getPlugWrapHost()
{
    return fHost ? fHost->getInnerHost() : nullptr;
}

std::string cDravelInstance::getWrapperType()
{
    return fHost ? fHost->getWrapperType() : std::string();
}

Block::pBlockFactory cDravelInstance::getBlockFactory()
{
    return fAudioEngine ? fAudioEngine->getBlockFactory() : nullptr;
}

iAudioEngine* cDravelInstance::getAudioEngine()
{
    return fAudioEngine.get();
}
