#include "dravel/lua/cRelationSpecHandler.h"

#include "dravel/lua/RelationMath.h"
#include "dravel/lua/RelationSpecSyntax.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cMetaData.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The generator's reference rate (one value per 64-frame batch at 44.1 kHz), used when the caller runs at no
// fixed rate: the generator's coefficients divide by the rate.
constexpr float kReferenceNoiseRate = 689.0625f;

// Direct relations evaluate inside the write of their operand, so a spec whose direct relations feed each other
// would recurse until the stack runs out. Evaluations nest at most this deep on one thread.
constexpr int kMaxNestedEvaluations = 64;
thread_local int tNestedEvaluations = 0;

struct cNestingScope
{
    cNestingScope() { ++tNestedEvaluations; }
    ~cNestingScope() { --tNestedEvaluations; }
};

float noiseRate(float rate)
{
    return (rate > 0.0f && std::isfinite(rate)) ? rate : kReferenceNoiseRate;
}

bool isNoise(int opcode)
{
    return opcode == 'N' || opcode == 'O';
}

bool hasTarget(int opcode)
{
    return opcode != 'X' && opcode != 'y';
}

// Ids of the operands that must name objects, by written position; the others are constants. N and O accept a
// negative trigger, meaning none.
bool isObjectOperand(int opcode, int position)
{
    switch (opcode) {
    case 'C':
        return position < 3;
    case 'q':
        return position < 2;
    case 'K':
        return position < 2;
    case 'M':
        return position < 4;
    case 'f':
        return position == 0 || position == 3;
    case 'F':
        return position < 2;
    default:
        return true;
    }
}

float param(const cRelation& r, int word)
{
    return r.fParam[word].f;
}

} // namespace

cRelationSpecHandler::cRelationSpecHandler() = default;

cRelationSpecHandler::~cRelationSpecHandler()
{
    for (int i = kMaxRelationsPerSpec - 1; i >= 0; --i)
        fRelations[i].fMetaData.reset();
}

void cRelationSpecHandler::unregisterAll(const std::shared_ptr<Model::iObserverHandle>& handle)
{
    const auto remove = [&](int32_t id, int userId) {
        if (id >= 0)
            fStore->removeListener(handle, id, userId, this);
    };
    for (int i = 0; i < fCount; ++i) {
        cRelation& r = fRelations[i];
        remove(r.fSource, i);
        if (r.fSource2 != -1) {
            if (r.fOpcode != 'A')
                remove(r.fSource2, i);
            r.fSource2 = -1;
        }
        if (isNoise(r.fOpcode)) {
            remove(r.fParam[0].i, i);
            remove(r.fParam[1].i, i);
            r.fParam[0].i = -1;
            r.fParam[1].i = -1;
            if (r.fParam[2].i != -1) {
                remove(r.fParam[2].i, i);
                r.fParam[2].i = -1;
            }
        } else if (r.fOpcode == 'b' || r.fOpcode == 'M') {
            remove(r.fParam[0].i, i);
            r.fParam[0].i = -1;
        }
    }
}

void cRelationSpecHandler::relationSpecUpdated(const char* text, const std::shared_ptr<Model::iObserverHandle>& handle)
{
    fNoiseList = nullptr;
    unregisterAll(handle);
    fCount = 0;

    bool immediate = false;
    const char* p = RelationSpec::readPrefix(text, immediate);
    cRelation** noiseTail = &fNoiseList;
    while (*p != '\0') {
        if (fCount >= kMaxRelationsPerSpec)
            QIM_THROW(std::runtime_error("relationSpecUpdated()  fCount >= kMaxRelationsPerSpec"));
        const int i = fCount;
        cRelation& r = fRelations[i];
        RelationSpec::cRelationText t;
        try {
            p = RelationSpec::readRelation(p, text, t);
        } catch (...) {
            if (RelationSpec::operandCount(t.fOpcode) >= 0)
                r.fOpcode = t.fOpcode;
            throw;
        }
        r.fOpcode = t.fOpcode;

        // Script text names the objects: every id is checked before anything reads or writes through it.
        const int objectCount = fStore->getObjectCount();
        for (int k = 0; k < t.fOperandCount; ++k) {
            const auto id = static_cast<int32_t>(t.fOperand[k]);
            const bool noTrigger = isNoise(t.fOpcode) && k == 5 && id < 0;
            if (isObjectOperand(t.fOpcode, k) && !noTrigger && (id < 0 || id >= objectCount))
                QIM_THROW(std::runtime_error("relationSpecUpdated() no such object " + std::to_string(id) +
                                             ", spec=" + text));
        }

        const auto id = [&](int k) { return static_cast<int32_t>(t.fOperand[k]); };
        const auto constant = [&](int k) { return RelationSpec::fixedToFloat(t.fOperand[k]); };
        switch (t.fOpcode) {
        case 'C':
            r.fParam[0].i = id(2);
            r.fParam[1].i = static_cast<int32_t>(std::trunc(constant(3)));
            [[fallthrough]];
        case 'c':
        case 'S':
        case 'U':
        case 's':
        case 't':
        case 'k':
        case 'l':
            r.fSource = id(0);
            r.fTarget = id(1);
            break;
        case 'q':
            r.fSource = id(0);
            r.fTarget = id(1);
            r.fParam[0].f = constant(2);
            break;
        case 'K':
            r.fSource = id(0);
            r.fTarget = id(1);
            r.fParam[1].f = constant(2);
            r.fParam[0].f = constant(3);
            r.fParam[3].f = constant(4);
            r.fParam[2].f = constant(5);
            break;
        case 'a':
        case 'A':
        case 'm':
        case 'n':
        case 'o':
        case 'p':
            r.fSource = id(0);
            r.fSource2 = id(1);
            r.fTarget = id(2);
            break;
        case 'X':
            r.fSource = id(0);
            r.fParam[0].i = id(1);
            r.fParam[1].i = id(2);
            break;
        case 'M':
            r.fSource = id(0);
            r.fSource2 = id(1);
            r.fParam[0].i = id(2);
            r.fTarget = id(3);
            r.fParam[1].f = constant(4);
            r.fParam[2].f = constant(5);
            r.fParam[3].f = constant(6);
            break;
        case 'b':
            r.fSource = id(0);
            r.fSource2 = id(1);
            r.fTarget = id(2);
            r.fParam[0].i = id(3);
            break;
        case 'f':
            r.fSource = id(0);
            r.fParam[0].f = constant(1);
            r.fParam[1].f = constant(2);
            r.fTarget = id(3);
            r.fParam[2].f = constant(4);
            r.fParam[3].f = constant(5);
            r.fParam[4].f = constant(6);
            break;
        case 'F':
            r.fSource = id(0);
            r.fTarget = id(1);
            r.fParam[0].f = constant(2);
            r.fParam[2].f = constant(3);
            r.fParam[1].f = constant(4);
            r.fParam[3].f = constant(5);
            r.fParam[4].f = constant(6);
            break;
        case 'N':
        case 'O':
            r.fTarget = id(0);
            r.fSource = id(1);
            r.fSource2 = id(2);
            r.fParam[1].i = id(3);
            r.fParam[0].i = id(4);
            r.fParam[2].i = id(5) < 0 ? -1 : id(5);
            break;
        default:
            break;
        }

        if (t.fOpcode == 'S' || t.fOpcode == 'U') {
            const int scaled = t.fOpcode == 'S' ? r.fSource : r.fTarget;
            const int metaId = Model::childNameToId(fStore, scaled, "meta", false, 1);
            if (metaId < 0)
                QIM_THROW(std::runtime_error("relationSpecUpdated() no meta spec for object " + std::to_string(scaled) +
                                             ", spec=" + text));
            std::string metaText;
            fStore->getString(metaId, metaText);
            auto meta = std::make_shared<Model::cMetaData>();
            Model::parseMetaSpec(metaText.c_str(), meta.get(), true);
            r.fMetaData = std::move(meta);
        }

        if (isNoise(t.fOpcode)) {
            std::lock_guard<std::mutex> lock(fNoiseLock);
            r.fLastRate = -1.0f;
            r.fParam[3].f = 0.0f;
            r.fParam[4].i = 0;
            r.fSeed = i;
            NoiseGen_Reset(&r.fNoise, i);
            r.fNextNoise = nullptr;
            *noiseTail = &r;
            noiseTail = &r.fNextNoise;
        }

        // The watched objects in registration order; a relation whose registrations fail (the handle's pool is
        // full) takes back those it made, so that it leaves nothing registered.
        int32_t watched[5];
        int watchCount = 0;
        switch (t.fOpcode) {
        case 'y':
            break;
        case 'a':
        case 'm':
        case 'n':
        case 'o':
        case 'p':
            watched[watchCount++] = r.fSource;
            watched[watchCount++] = r.fSource2;
            break;
        case 'M':
        case 'b':
            watched[watchCount++] = r.fSource;
            watched[watchCount++] = r.fSource2;
            watched[watchCount++] = r.fParam[0].i;
            break;
        case 'N':
        case 'O':
            if (r.fParam[2].i != -1)
                watched[watchCount++] = r.fParam[2].i;
            watched[watchCount++] = r.fSource;
            watched[watchCount++] = r.fSource2;
            watched[watchCount++] = r.fParam[0].i;
            watched[watchCount++] = r.fParam[1].i;
            break;
        default:
            watched[watchCount++] = r.fSource;
            break;
        }
        int registered = 0;
        try {
            for (; registered < watchCount; ++registered)
                fStore->addListener(handle, watched[registered], i, this, t.fDirect);
        } catch (...) {
            while (registered > 0)
                fStore->removeListener(handle, watched[--registered], i, this);
            throw;
        }

        if (immediate)
            objectChanged(r.fSource, i);
        ++fCount;
    }
}

void cRelationSpecHandler::evaluateNoiseControls(cRelation& r)
{
    const float trigger = r.fParam[2].i != -1 ? fStore->getFloat(r.fParam[2].i) : 0.0f;
    std::lock_guard<std::mutex> lock(fNoiseLock);
    r.fLastRate = -1.0f;
    if (r.fParam[2].i != -1 && !(trigger == r.fParam[3].f)) {
        r.fParam[4].i = 1;
        r.fParam[3].f = trigger;
    }
}

void cRelationSpecHandler::objectChanged(int, int userId)
{
    if (userId < 0 || userId >= kMaxRelationsPerSpec)
        return;
    if (tNestedEvaluations >= kMaxNestedEvaluations) {
        QIM::trace(QIM::ERROR, "relation %d of spec %d not evaluated: direct relations nested deeper than %d", userId,
                   fSpecId, kMaxNestedEvaluations);
        return;
    }
    const cNestingScope nesting;
    cRelation& r = fRelations[userId];
    Model::iStore& store = *fStore;
    const auto get = [&](int32_t id) { return store.getFloat(id); };
    const auto set = [&](float value) { store.setFloat(r.fTarget, value); };

    switch (r.fOpcode) {
    case 'c':
        set(get(r.fSource));
        break;
    case 'C':
        if (static_cast<int32_t>(std::trunc(get(r.fParam[0].i))) == r.fParam[1].i)
            set(get(r.fSource));
        break;
    case 'S':
    case 'U': {
        const Model::cScaleTypeData& scale = r.fMetaData->fScale;
        const Model::tScaleFunction f = r.fOpcode == 'S' ? scale.fFunction : scale.fInverse;
        if (f != nullptr)
            set(f(get(r.fSource), &scale));
        else if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "relation %d: scale type %d has no %s function", userId, scale.fType,
                       r.fOpcode == 'S' ? "forward" : "inverse");
        break;
    }
    case 's':
        set(Model::Scale_SliderToGain(get(r.fSource), nullptr));
        break;
    case 't':
        set(RelationMath::gainToSlider(get(r.fSource)));
        break;
    case 'k':
        set(Model::Scale_KnobToGain(get(r.fSource), nullptr));
        break;
    case 'l':
        set(RelationMath::gainToKnob(get(r.fSource)));
        break;
    case 'q':
        set(RelationMath::quantise(get(r.fSource), param(r, 0)));
        break;
    case 'K':
        set(RelationMath::bipolarGain(get(r.fSource), param(r, 1), param(r, 0), param(r, 3), param(r, 2)));
        break;
    case 'a':
    case 'A':
        set(get(r.fSource) + get(r.fSource2));
        break;
    case 'm':
        set(get(r.fSource) * get(r.fSource2));
        break;
    case 'n':
        set((get(r.fSource) - 0.5f) * get(r.fSource2) + 0.5f);
        break;
    case 'o':
        set(2.0f * (get(r.fSource) - 0.5f) * (get(r.fSource2) - 0.5f) + 0.5f);
        break;
    case 'p': {
        const float y = get(r.fSource2);
        set(get(r.fSource) * y + 1.0f - y);
        break;
    }
    case 'X': {
        const float v = get(r.fSource);
        store.setFloat(r.fParam[0].i, RelationMath::splitFirst(v));
        store.setFloat(r.fParam[1].i, RelationMath::splitSecond(v));
        break;
    }
    case 'M':
        set(RelationMath::curvedProduct(get(r.fSource), param(r, 1), get(r.fSource2), param(r, 2), get(r.fParam[0].i),
                                        param(r, 3)));
        break;
    case 'b':
        set(RelationMath::blend(get(r.fParam[0].i), get(r.fSource), get(r.fSource2)));
        break;
    case 'f':
        set(RelationMath::rangeMap(get(r.fSource), param(r, 0), param(r, 1), param(r, 2), param(r, 3), param(r, 4)));
        break;
    case 'F':
        set(RelationMath::threePointMap(get(r.fSource), param(r, 0), param(r, 2), param(r, 1), param(r, 3),
                                        param(r, 4)));
        break;
    case 'N':
    case 'O':
        evaluateNoiseControls(r);
        break;
    default:
        break;
    }

    if (hasTarget(r.fOpcode) && r.fTarget != -1 && gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "=> %s set to %f", store.getName(r.fTarget), static_cast<double>(get(r.fTarget)));
}

void cRelationSpecHandler::stepNoise(float rate)
{
    const float effectiveRate = noiseRate(rate);
    Model::iStore& store = *fStore;
    for (cRelation* r = fNoiseList; r != nullptr; r = r->fNextNoise) {
        float value;
        {
            std::lock_guard<std::mutex> lock(fNoiseLock);
            if (!(r->fLastRate == effectiveRate)) {
                r->fLastRate = effectiveRate;
                NoiseGen_SetParams(&r->fNoise, store.getFloat(r->fSource), store.getFloat(r->fSource2),
                                   store.getFloat(r->fParam[1].i), store.getFloat(r->fParam[0].i), r->fOpcode == 'O',
                                   effectiveRate);
            }
            if (r->fParam[4].i != 0) {
                NoiseGen_Reset(&r->fNoise, r->fSeed);
                r->fParam[4].i = 0;
            }
            value = 16.0f * NoiseGen_GetValue(&r->fNoise);
        }
        // Controls that are not numbers would spread through the generator's states into the target.
        if (std::isfinite(value))
            store.setFloat(r->fTarget, value);
    }
}
