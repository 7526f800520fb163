#pragma once
// The relations of one hooked relation-spec object: parses the spec text into fixed relation records, registers
// their watched operands with the store and evaluates a relation when one of them changes. One handler per slot
// of the model sync (cModelSync), which owns it and drives its parse, its queued evaluations and its noise step.

#include "dravel/lua/RelationSpecSyntax.h"
#include "platform/audio/dsp/NoiseGen.h"
#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Model {
struct cMetaData;
}

// One parameter word of a relation: an object id or a constant, by opcode.
union tRelationParam
{
    int32_t i;
    float f;
};

struct cRelation
{
    int32_t fSource = -1;
    int32_t fSource2 = -1;
    int32_t fTarget = -1;
    // N and O keep the trigger's last value in word 3 and the reset-pending flag in word 4.
    tRelationParam fParam[5] = {};
    int32_t fSeed = 0;
    float fLastRate = -1.0f;
    cNoiseGenData fNoise;
    std::shared_ptr<Model::cMetaData> fMetaData;
    int32_t fOpcode = 'c';
    cRelation* fNextNoise = nullptr;
};

class cRelationSpecHandler : public Model::iObserver
{
public:
    static constexpr int kMaxRelationsPerSpec = 768;

    cRelationSpecHandler();
    // Evaluates relation userId from the current values of its operands; the object id is not used.
    void objectChanged(int objectId, int userId) override;
    ~cRelationSpecHandler() override;

    void setStore(const std::shared_ptr<Model::iStore>& store) { fStore = store; }
    // Drops the old relations and their registrations on handle, then installs those of text. Throws on a
    // malformed text or an operand that names no object; the relations before the failing one stay installed.
    void relationSpecUpdated(const char* text, const std::shared_ptr<Model::iObserverHandle>& handle);
    // Advances every noise relation by one value. rate is the number of steps per second.
    void stepNoise(float rate);

    int getCount() const { return fCount; }
    const cRelation& getRelation(int index) const { return fRelations[index]; }

    // Id of the hooked spec object, -1 while the slot is free. Owned by the sync's thread.
    int fSpecId = -1;

private:
    void unregisterAll(const std::shared_ptr<Model::iObserverHandle>& handle);
    void checkObjects(const RelationSpec::cOpcode& op, const RelationSpec::cRelationText& t, const char* text) const;
    // S and U: the meta spec of the scaled object, from the string object named after it with ".meta".
    void loadMetaData(const RelationSpec::cOpcode& op, cRelation& r, const char* text);
    void resetNoise(cRelation& r, int index);
    void registerWatched(const RelationSpec::cOpcode& op, cRelation& r, int index, bool direct,
                         const std::shared_ptr<Model::iObserverHandle>& handle);
    void evaluateNoiseControls(cRelation& r);

    std::shared_ptr<Model::iStore> fStore;
    // Written by the parser on the sync's thread; read by evaluations on the sync's thread and, for direct
    // relations, on the writing thread once registered. Made by the first spec that holds a relation: most of a
    // sync's slots never hold one, and each array is large.
    std::unique_ptr<cRelation[]> fRelations;
    cRelation* fNoiseList = nullptr;
    int fCount = 0;
    // Guards the noise state of the N and O records (fLastRate, fParam 3 and 4, fNoise) between their
    // evaluation, which runs on the writing thread for direct relations, and the noise step on the sync's thread.
    std::mutex fNoiseLock;
};
