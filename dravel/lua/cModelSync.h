#pragma once
// The model sync of one Lua state: up to 16 relation-spec objects, each parsed by its own handler, whose relations
// are registered on one queued observer handle; doSync steps the noise relations and delivers the queued changes
// pass after pass until none is left. Owned by the Lua state's connection and driven on its thread.

#include "dravel/lua/cRelationSpecHandler.h"
#include "platform/common/model/ModelStore.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <memory>

struct lua_State;

class cModelSync : public Model::iObserver
{
public:
    static constexpr int kSlots = 16;
    static constexpr int kSpecBufferSize = 16384;
    static constexpr int kMaxPasses = 16;

    void init(const std::shared_ptr<Model::iStore>& store);
    // Puts the string object specId under the sync's control and parses it at once; an id already hooked is
    // left alone.
    void hookRelationSpecParam(int specId);
    // Re-reads the spec object of slot userId.
    void objectChanged(int objectId, int userId) override;
    // rate is the number of calls per second, 0 when the caller runs at no fixed rate.
    void doSync(float rate, bool stepNoise);
    ~cModelSync() override;

    const cRelationSpecHandler& getHandler(int slot) const { return fRelationSpecs[slot]; }

private:
    // All owned by the Lua state's thread.
    cRelationSpecHandler fRelationSpecs[kSlots];
    std::shared_ptr<Model::iStore> fStore;
    std::shared_ptr<Model::iObserverHandle> fObserverHandle;
};

// The Lua methods of the connection that reach the sync. L is the calling state, whose recorded call stack is
// written to the log before an error.
Diluculum::LuaValueList ModelSync_flushModelSync(cModelSync& sync, lua_State* L, const Diluculum::LuaValueList& params);
Diluculum::LuaValueList ModelSync_createRelationSpecParam(cModelSync& sync, lua_State* L,
                                                          const Diluculum::LuaValueList& params);
