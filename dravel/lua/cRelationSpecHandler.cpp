#include "dravel/lua/cRelationSpecHandler.h"

#include "dravel/lua/RelationMath.h"
#include "dravel/lua/RelationSpecSyntax.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/common/model/cMetaData.h"
#include "platform/kits/Diluculum/LuaValue.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The generator's reference rate (one value per 64-frame batch at 44.1 kHz), used when the caller runs at no
// fixed rate: the generator's coefficients divide by the rate.
constexpr float kReferenceNoiseRate = 689.0625f;

// Direct relations evaluate inside the write of their operand, so a spec whose direct relations feed each other
// would recurse until the stack runs out, and one whose relations each feed several others would branch at every
// level, so that one write would never end. The evaluations that one outermost evaluation sets off on a thread
// nest at most this deep and number at most this many; those cut off are traced once, with their count, when the
// outermost one ends.
constexpr int kMaxNestedEvaluations = 64;
constexpr int kMaxEvaluationsPerWrite = 4096;

struct cCascade
{
    int depth = 0;
    int evaluations = 0;
    long long cutOff = 0;
    // The first evaluation cut off: its relation, its spec and whether the nesting was too deep.
    int relation = -1;
    int spec = -1;
    bool tooDeep = false;
};
thread_local cCascade tCascade;

struct cNestingScope
{
    cNestingScope()
    {
        ++tCascade.depth;
        ++tCascade.evaluations;
    }
    ~cNestingScope()
    {
        if (--tCascade.depth > 0)
            return;
        if (tCascade.cutOff > 0)
            QIM::trace(
                QIM::ERROR, "relation %d of spec %d not evaluated: direct relations %s %d (%lld evaluations cut off)",
                tCascade.relation, tCascade.spec, tCascade.tooDeep ? "nested deeper than" : "evaluated more than",
                tCascade.tooDeep ? kMaxNestedEvaluations : kMaxEvaluationsPerWrite, tCascade.cutOff);
        tCascade = cCascade();
    }
};

// Whether the evaluation of relation userId of spec specId may run; counts it when not.
bool mayEvaluate(int userId, int specId)
{
    const bool tooDeep = tCascade.depth >= kMaxNestedEvaluations;
    if (!tooDeep && tCascade.evaluations < kMaxEvaluationsPerWrite)
        return true;
    if (tCascade.cutOff++ == 0) {
        tCascade.relation = userId;
        tCascade.spec = specId;
        tCascade.tooDeep = tooDeep;
    }
    return false;
}

float noiseRate(float rate)
{
    return (rate > 0.0f && std::isfinite(rate)) ? rate : kReferenceNoiseRate;
}

// A selector may hold any value a script wrote.
int64_t integerPart(float v)
{
    return Diluculum::truncateToInteger(v);
}

const RelationSpec::cOpcode& opcodeOf(const cRelation& r)
{
    // Records only ever receive opcodes the reader accepted.
    return *RelationSpec::findOpcode(r.fOpcode);
}

// The word of the record that a table field names, as an object id.
int32_t& objectWord(cRelation& r, RelationSpec::eField field)
{
    switch (field) {
    case RelationSpec::kSource:
        return r.fSource;
    case RelationSpec::kSource2:
        return r.fSource2;
    case RelationSpec::kTarget:
        return r.fTarget;
    default:
        return r.fParam[field - RelationSpec::kParam0].i;
    }
}

tRelationParam& paramWord(cRelation& r, RelationSpec::eField field)
{
    return r.fParam[field - RelationSpec::kParam0];
}

// Reads the relation at p; the record takes the opcode even when the rest of the relation is malformed.
const char* readRelation(const char* p, const char* text, cRelation& r, RelationSpec::cRelationText& t)
{
    try {
        p = RelationSpec::readRelation(p, text, t);
    } catch (...) {
        if (RelationSpec::findOpcode(t.fOpcode) != nullptr)
            r.fOpcode = t.fOpcode;
        throw;
    }
    r.fOpcode = t.fOpcode;
    return p;
}

void storeOperands(const RelationSpec::cOpcode& op, const RelationSpec::cRelationText& t, cRelation& r)
{
    for (int k = 0; k < op.fOperandCount; ++k) {
        const auto word = t.fOperand[k];
        const RelationSpec::cOperand& operand = op.fOperands[k];
        switch (operand.fKind) {
        case RelationSpec::eOperand::kObject:
            objectWord(r, operand.fField) = static_cast<int32_t>(word);
            break;
        case RelationSpec::eOperand::kTrigger:
            objectWord(r, operand.fField) = std::max(static_cast<int32_t>(word), -1);
            break;
        case RelationSpec::eOperand::kConstant:
            paramWord(r, operand.fField).f = RelationSpec::fixedToFloat(word);
            break;
        case RelationSpec::eOperand::kInteger:
            // A 16.16 constant's integer part always fits.
            paramWord(r, operand.fField).i = static_cast<int32_t>(integerPart(RelationSpec::fixedToFloat(word)));
            break;
        }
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
    if (!fRelations)
        return;
    for (int i = kMaxRelationsPerSpec - 1; i >= 0; --i)
        fRelations[i].fMetaData.reset();
}

void cRelationSpecHandler::unregisterAll(const std::shared_ptr<Model::iObserverHandle>& handle)
{
    for (int i = 0; i < fCount; ++i) {
        cRelation& r = fRelations[i];
        const RelationSpec::cOpcode& op = opcodeOf(r);
        // Source first, then the second source and the parameter words, whatever the order of registration. The
        // source goes for y too, as for every relation; what y may hold there is not registered, so nothing happens.
        for (int f = RelationSpec::kSource; f < RelationSpec::kNoField; ++f) {
            const auto field = static_cast<RelationSpec::eField>(f);
            if (field != RelationSpec::kSource && !op.watches(field))
                continue;
            int32_t& id = objectWord(r, field);
            if (id >= 0)
                fStore->removeListener(handle, id, i, this);
            if (field != RelationSpec::kSource)
                id = -1;
        }
        // A keeps its second source without watching it.
        r.fSource2 = -1;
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
        if (!fRelations)
            fRelations = std::make_unique<cRelation[]>(kMaxRelationsPerSpec);
        const int i = fCount;
        cRelation& r = fRelations[i];
        RelationSpec::cRelationText t;
        p = readRelation(p, text, r, t);
        const RelationSpec::cOpcode& op = opcodeOf(r);
        checkObjects(op, t, text);
        storeOperands(op, t, r);
        if (op.hasMetaData())
            loadMetaData(op, r, text);
        if (op.isNoise())
            resetNoise(r, i);
        registerWatched(op, r, i, t.fDirect, handle);
        // Linked only once registered: a relation that fails there is not installed and must not step.
        if (op.isNoise()) {
            *noiseTail = &r;
            noiseTail = &r.fNextNoise;
        }
        if (immediate)
            objectChanged(r.fSource, i);
        ++fCount;
    }
}

void cRelationSpecHandler::checkObjects(const RelationSpec::cOpcode& op, const RelationSpec::cRelationText& t,
                                        const char* text) const
{
    // Script text names the objects: every id is checked before anything reads or writes through it.
    const int objectCount = fStore->getObjectCount();
    for (int k = 0; k < op.fOperandCount; ++k) {
        const auto kind = op.fOperands[k].fKind;
        const auto id = static_cast<int32_t>(t.fOperand[k]);
        const bool isObject =
            kind == RelationSpec::eOperand::kObject || (kind == RelationSpec::eOperand::kTrigger && id >= 0);
        if (isObject && (id < 0 || id >= objectCount))
            QIM_THROW(
                std::runtime_error("relationSpecUpdated() no such object " + std::to_string(id) + ", spec=" + text));
    }
}

void cRelationSpecHandler::loadMetaData(const RelationSpec::cOpcode& op, cRelation& r, const char* text)
{
    const int scaled = op.fExtra == RelationSpec::eExtra::kSourceMeta ? r.fSource : r.fTarget;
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

void cRelationSpecHandler::resetNoise(cRelation& r, int index)
{
    std::lock_guard<std::mutex> lock(fNoiseLock);
    r.fLastRate = -1.0f;
    r.fParam[3].f = 0.0f;
    r.fParam[4].i = 0;
    r.fSeed = index;
    NoiseGen_Reset(&r.fNoise, index);
    r.fNextNoise = nullptr;
}

void cRelationSpecHandler::registerWatched(const RelationSpec::cOpcode& op, cRelation& r, int index, bool direct,
                                           const std::shared_ptr<Model::iObserverHandle>& handle)
{
    int32_t watched[RelationSpec::kMaxWatched];
    int watchCount = 0;
    for (int w = 0; w < op.fWatchedCount; ++w) {
        // A trigger of -1 means none.
        const int32_t id = objectWord(r, op.fWatched[w]);
        if (id != -1)
            watched[watchCount++] = id;
    }
    // A relation whose registrations fail (the handle's pool is full) takes back those it made, so that it leaves
    // nothing registered.
    int registered = 0;
    try {
        for (; registered < watchCount; ++registered)
            fStore->addListener(handle, watched[registered], index, this, direct);
    } catch (...) {
        while (registered > 0)
            fStore->removeListener(handle, watched[--registered], index, this);
        throw;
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
    if (!mayEvaluate(userId, fSpecId))
        return;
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
        if (integerPart(get(r.fParam[0].i)) == r.fParam[1].i)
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

    if (gLogUtilsTraceVerbose && r.fTarget != -1 && opcodeOf(r).hasTarget())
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
