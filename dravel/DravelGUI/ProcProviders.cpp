#include "dravel/DravelGUI/ProcProviders.h"

#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/LogUtils.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

std::mutex gProvidersLock;
std::map<std::string, tProvidedProc> gProviders; // guarded by gProvidersLock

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
    std::lock_guard<std::mutex> lock(gProvidersLock);
    if (!gProviders.emplace(name, std::move(body)).second)
        QIM_THROW(std::invalid_argument("registerProcProvider: already provided: " + name));
}

tProvidedProc findProcProvider(const std::string& name)
{
    std::lock_guard<std::mutex> lock(gProvidersLock);
    const auto found = gProviders.find(name);
    return found == gProviders.end() ? tProvidedProc() : found->second;
}

void resetProcProviders()
{
    std::lock_guard<std::mutex> lock(gProvidersLock);
    gProviders.clear();
}
