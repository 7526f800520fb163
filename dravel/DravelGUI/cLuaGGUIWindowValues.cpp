// The model values the window publishes for its scripts, and the process-wide switches decided on the way. A
// value is created with its default only when the store lacks it: a store that outlived an earlier window (a GUI
// reboot) keeps every value and its type.

#include "dravel/DravelGUI/ColorSpace.h"
#include "dravel/DravelGUI/URLMessage.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/PlugWrap/JUCE/PopupTextEditorMode.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"

#include <climits>
#include <cmath>
#include <string>

bool gUseStandardRGBColorSpace = true;

namespace {

std::string textOf(const Model::pStore& store, int id)
{
    std::string text;
    store->getString(id, text);
    return text;
}

bool openPopupTextEditorAsModalWindow(const Model::pStore& store, iDravelGlobals& globals)
{
    const std::string platform = textOf(store, Model::nameToIdThrowOnFail(store, "Platform"));
    if (globals.resourceExists("user", "Settings/popuptexteditor_openmodelwindow.txt", false))
        return true;
    if (platform != "osx")
        return false;
    const int hostId = store->nameToId("HostDescription");
    return hostId != -1 && textOf(store, hostId).find("Reaper") != std::string::npos;
}

} // namespace

int resourceCacheBudgetBytes(float gibibytes)
{
    // Two gibibytes and more do not fit a 32-bit count; the cache takes an int, so the budget stops at its top.
    const double bytes = static_cast<double>(gibibytes) * 1024.0 * 1024.0 * 1024.0;
    if (std::isnan(bytes))
        return 0;
    if (bytes >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (bytes <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(bytes);
}

int cLuaGGUIWindow::ensureString(const char* name, const char* defaultText)
{
    return getOrCreateStringObject(fStore, name, defaultText, false);
}

void cLuaGGUIWindow::bindValues(cWindowValues::ePhase phase, const cWindowValues::cDefaults& defaults)
{
    fValues.bind(phase, fStore, defaults, fObserverHandle, fFeedbackObserverHandle);
}

void cLuaGGUIWindow::publishValues(iDravelGlobals& globals)
{
    cWindowValues::cDefaults defaults;
    defaults.retina = fImages.retina();
    defaults.nonCorrectedColours = globals.resourceExists("user", "Settings/noncorrected_colorspace.txt", false);
    defaults.verboseTrace = gLogUtilsTraceVerbose;
    defaults.asyncDrawer = globals.resourceExists("user", "Settings/use_async_drawer.txt", false);
    defaults.optimisedClipRect = globals.resourceExists("user", "Settings/use_opt_cliprect.txt", false);
    bindValues(cWindowValues::kFirst, defaults);
    gUseStandardRGBColorSpace = !defaults.nonCorrectedColours;
    gPopupTextEditor_openModalWindow = openPopupTextEditorAsModalWindow(fStore, globals);
    bindValues(cWindowValues::kSecond, defaults);
    globals.setUserResourceCacheMaxUsage(resourceCacheBudgetBytes(fValues.fResourceCacheMaxUsage));
    fValues.fPublished = true;
}

void cLuaGGUIWindow::publishLaterValues()
{
    bindValues(cWindowValues::kLater);
    const std::string message = extractURLMessage(textOf(fStore, fValues.fCommandLineId));
    if (!message.empty())
        fStore->setData(fValues.fURLMessageId, message.c_str(), -1);
    bindValues(cWindowValues::kDownloads);
}
