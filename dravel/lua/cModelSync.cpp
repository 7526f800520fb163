#include "dravel/lua/cModelSync.h"

#include "dravel/lua/LuaCallstack.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaError.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

void cModelSync::init(const std::shared_ptr<Model::iStore>& store)
{
    fStore = store;
    fObserverHandle = fStore->createObserverHandle(this, false, -1);
    for (cRelationSpecHandler& handler : fRelationSpecs)
        handler.setStore(store);
}

cModelSync::~cModelSync()
{
    fObserverHandle.reset();
    fStore.reset();
}

void cModelSync::hookRelationSpecParam(int specId)
{
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (fRelationSpecs[i].fSpecId == specId)
            return;
        if (fRelationSpecs[i].fSpecId == -1) {
            slot = i;
            break;
        }
    }
    if (slot < 0)
        QIM_THROW(std::runtime_error("hookRelationSpecParam() NO MORE SLOTS fRelationSpecs"));
    // The id comes from a script; the store does not check ids.
    if (specId < 0 || specId >= fStore->getObjectCount())
        QIM_THROW(std::runtime_error("hookRelationSpecParam() no such object " + std::to_string(specId)));
    fStore->addListener(fObserverHandle, specId, slot, nullptr, false);
    fRelationSpecs[slot].fSpecId = specId;
    objectChanged(specId, slot);
}

void cModelSync::objectChanged(int objectId, int userId)
{
    char buffer[kSpecBufferSize];
    const int copied = fStore->copyData(objectId, buffer, kSpecBufferSize);
    if (copied >= kSpecBufferSize)
        QIM_THROW(std::runtime_error("cModelSync : relationSpec too long"));
    if (static_cast<unsigned>(userId) >= kSlots)
        QIM_THROW(std::runtime_error("cModelSync : invalid userId"));
    // A float object or a string without bytes reads as the empty spec; a text without its zero byte is cut there.
    buffer[copied > 0 ? copied : 0] = '\0';
    fRelationSpecs[userId].relationSpecUpdated(buffer, fObserverHandle);
}

void cModelSync::doSync(float rate, bool stepNoise)
{
    if (stepNoise)
        for (int i = 0; i < kSlots && fRelationSpecs[i].fSpecId != -1; ++i)
            fRelationSpecs[i].stepNoise(rate);
    // One pass more than the bound only looks for work left: a chain that the last allowed pass settled is no loop.
    // The store offers no query of its own, so a loop has that pass's notifications delivered once more.
    for (int pass = 0; pass <= kMaxPasses; ++pass) {
        QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
        scope("modelsync: flush %d", pass);
        if (fStore->processNotifications(fObserverHandle) == 0)
            return;
    }
    QIM_THROW(std::runtime_error("cModelSync::doSync() stuck in loop?"));
}

Diluculum::LuaValueList ModelSync_flushModelSync(cModelSync& sync, lua_State*, const Diluculum::LuaValueList&)
{
    sync.doSync(0.0f, true);
    return {};
}

Diluculum::LuaValueList ModelSync_createRelationSpecParam(cModelSync& sync, lua_State* L,
                                                          const Diluculum::LuaValueList& params)
{
    if (params.size() != 1 || params[0].type() != LUA_TNUMBER) {
        traceCallStack(L);
        QIM_THROW(Diluculum::LuaError("createRelationSpecParam() Bad parameters!"));
    }
    // Converting a double outside the int range is undefined: such an id is refused before the conversion.
    const double id = params[0].asNumber();
    try {
        if (!(id >= static_cast<double>(std::numeric_limits<int>::min()) &&
              id <= static_cast<double>(std::numeric_limits<int>::max()))) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", id);
            QIM_THROW(std::runtime_error(std::string("hookRelationSpecParam() no such object ") + text));
        }
        sync.hookRelationSpecParam(static_cast<int>(id));
    } catch (const Diluculum::LuaError&) {
        traceCallStack(L);
        throw;
    } catch (const std::exception& e) {
        traceCallStack(L);
        QIM_THROW(Diluculum::LuaError(e.what()));
    }
    return {};
}
