/*
 * Holds two process-wide registries through which other code supplies parts of a window: proc
 * bodies by name, and one state factory per slot. A body is accepted only for a name that has a
 * row marked kProvidedByName in the window's proc table, so a name the table lacks is refused at
 * registration instead of lying unused.
 */
#include "dravel/DravelGUI/ProcProviders.h"

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/iWindowProcState.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/registered/Registered.h"
#include "platform/kits/registered/RegisteredFactory.h"

#include <array>
#include <map>
#include <stdexcept>
#include <utility>

namespace {

// A table slot: registration adds one name, the test reset (and resetProcProviders) empties it.
struct cProviderTable
{
    std::map<std::string, tProvidedProc> fBodies;
    explicit operator bool() const { return !fBodies.empty(); }
};
QIM::cRegisteredSlot<cProviderTable> gProviders;
std::array<QIM::cRegisteredFactory<tWindowProcStateFactory>, kWindowProcStateSlotCount> gWindowProcStateFactories;

bool isProvidedName(const std::string& name)
{
    for (const cProcRow& row : cLuaGGUIWindow::procTable()) {
        if (row.fBody == kProvidedByName && name == row.fName)
            return true;
    }
    return false;
}

} // namespace

void registerProcProvider(const std::string& name, tProvidedProc body)
{
    if (!isProvidedName(name))
        QIM_THROW(std::invalid_argument("registerProcProvider: not a provided proc: " + name));
    if (!body)
        QIM_THROW(std::invalid_argument("registerProcProvider: empty body for " + name));
    // emplace keeps an existing entry and reports false, so the first provider stays and the
    // second registration throws.
    if (!gProviders.update([&](cProviderTable& table) { return table.fBodies.emplace(name, std::move(body)).second; }))
        QIM_THROW(std::invalid_argument("registerProcProvider: already provided: " + name));
}

tProvidedProc findProcProvider(const std::string& name)
{
    return gProviders.read([&](const cProviderTable& table) {
        const auto found = table.fBodies.find(name);
        // Handed out as a copy, so the body can run after the read has ended and survives a later
        // reset.
        return found == table.fBodies.end() ? tProvidedProc() : found->second;
    });
}

// Clears the proc bodies only; the window state factories stay set.
void resetProcProviders()
{
    gProviders.set({});
}

void setWindowProcStateFactory(tWindowProcStateFactory factory, eWindowProcStateSlot slot)
{
    gWindowProcStateFactories[size_t(slot)].set(std::move(factory));
}

std::unique_ptr<iWindowProcState> makeWindowProcState(cLuaGGUIWindow& window, eWindowProcStateSlot slot)
{
    return gWindowProcStateFactories[size_t(slot)].call(window);
}
