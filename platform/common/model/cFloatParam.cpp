/*
 * Binds a parameter to its value object and its meta object, listening to both. Notifications
 * lower the flags, and the next read on the owning thread fetches the raw value or re-parses the
 * spec, then applies the scale function. Smoothed reads step the raw value towards its target
 * first and scale afterwards, so the movement is limited in the normalised range. init must come
 * before any read or write.
 */
#include "platform/common/model/cFloatParam.h"

#include "platform/common/LogUtils.h"
#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"

#include <algorithm>
#include <cmath>

namespace Model {

namespace {

constexpr float kUnits = 16384.0f;
constexpr float kUnit = 1.0f / 16384.0f;
constexpr float kPi = 3.14159265358979f;

} // namespace

float smoothingStep(cParamSmoothing& s, float target, float rate)
{
    // Negated equality also recomputes when either side is NaN. A change of fTime or fShape alone
    // does not recompute here.
    if (!(rate == s.fLastRate)) {
        s.fLastRate = rate;
        // With fTime 0.1 and rate 100 the step is 1638.4, so with a coefficient of 1 the full
        // range of 16384 takes ten calls, or 0.1 seconds. A zero time would divide by zero, so it
        // gets a step far larger than the range.
        s.fMaxStep = s.fTime == 0.0f ? 1.6384e14f : (1.0f / (s.fTime * rate)) * kUnits;
        s.fCoefficient = s.fShape >= 1e-6f ? 1.0f - std::exp(s.fMaxStep * -kPi / s.fShape) : 1.0f;
        s.fSnapThreshold = 0.016384f;
    }
    if (s.fReset) {
        s.fReset = false;
        s.fCurrent = target;
        return target;
    }
    if (s.fCurrent == target)
        return target;
    const float d = (target - s.fCurrent) * s.fCoefficient;
    const float sign = d < 0.0f ? -1.0f : 1.0f;
    const float a = d * sign;
    // The step shrinks with the distance when the coefficient is below 1, so it would only creep
    // towards the target; below 0.016384, a millionth of the range, it lands exactly.
    const float v = a < s.fSnapThreshold ? target : s.fCurrent + sign * std::min(s.fMaxStep, a);
    s.fCurrent = v;
    return v;
}

cFloatParam::~cFloatParam()
{
    reset();
}

void cFloatParam::reset()
{
    if (fHandle) {
        // A binding that failed half-way may have no value object yet, or no meta object.
        const int metaId = fId != -1 ? childNameToId(fStore, fId, "meta", false, 0) : fMeta.fMetaId;
        if (metaId != -1)
            fStore->removeListener(fHandle, metaId, -1, this);
        if (fId != -1)
            fStore->removeListener(fHandle, fId, -1, this);
        fHandle.reset();
    }
    fRawValid.store(false);
    fScaledValid.store(false);
    fStore.reset();
    fId = -1;
}

void cFloatParam::init(const std::shared_ptr<iStore>& store, const char* name, int id,
                       const std::shared_ptr<iObserverHandle>& handle, const std::string& metaSpec, bool withTexts,
                       bool withCompanion)
{
    // The old listeners must be removed through the old store and handle, before these are
    // overwritten.
    reset();
    fStore = store;
    fId = id != -1 ? id : fStore->nameToId(name);
    fHandle = handle;
    fWithTexts = withTexts;
    fMeta.fMetaId = -1;

    const char* paramName = name != nullptr ? name : fStore->getName(fId);
    const int metaId = createMetaString(fStore, paramName, "meta", metaSpec.c_str());
    fMeta.fStore = fStore;
    fMeta.fMetaId = metaId;
    fMeta.fWithTexts = withTexts;
    fMeta.updateCachedMetaData();
    fStore->addListener(fHandle, metaId, -1, this, false);

    // Creation waits until the spec is parsed because the starting value is the spec's default,
    // which may come from an existing meta object rather than the argument.
    if (fId == -1)
        fId = getOrCreateFloat(fStore, paramName, withCompanion, fMeta.get().fDefault);
    fStore->addListener(fHandle, fId, -1, this, false);
}

void cFloatParam::initWithSmoothing(const std::shared_ptr<iStore>& store, const char* name, int id,
                                    const std::shared_ptr<iObserverHandle>& handle, float defaultValue,
                                    float smoothTime, float smoothShape, bool withTexts, eScaleType type, float min,
                                    float max, float mid, const char* format)
{
    const std::string spec = metaSpecInternal(defaultValue, type, min, max, mid, format, smoothTime, smoothShape);
    init(store, name, id, handle, spec, withTexts, false);
    // The parse inside init ran before this record existed, so the spec is parsed again to fill
    // it. Raising fValid first lets a change that arrives during the parse mark the data stale
    // again.
    fMeta.fData.fSmoothing = std::make_shared<cParamSmoothing>();
    fMeta.fValid.store(true);
    fMeta.updateCachedMetaData();
}

// A flag is raised before the store is read, so that a change arriving during the read lowers it again and forces
// another; a change landing between the load and the raise is read too. The plain load keeps the usual read free
// of atomic read-modify-writes.
float cFloatParam::get()
{
    if (!fRawValid.load()) {
        fRawValid.store(true);
        fRaw = fStore->getFloat(fId);
    }
    return fRaw;
}

float cFloatParam::getScaled(bool display)
{
    if (display) {
        const float raw = get();
        const cMetaData& meta = fMeta.get();
        const cScaleTypeData& scale = meta.fDisplayScale ? *meta.fDisplayScale : meta.fScale;
        return scale.fFunction(raw, &scale);
    }
    if (fScaledValid.load())
        return fScaled;
    // Raised before both inputs are read, so a change to either during the calculation forces
    // another one.
    fScaledValid.store(true);
    const float raw = get();
    const cMetaData& meta = fMeta.get();
    fScaled = meta.fScale.fFunction(raw, &meta.fScale);
    return fScaled;
}

float cFloatParam::getScaledAndSmoothed(float rate)
{
    const cMetaData& meta = fMeta.get();
    // Only this thread re-parses, and a parse keeps the record, so the reference holds for the whole call.
    cParamSmoothing* const smoothing = meta.fSmoothing.get();
    if (smoothing == nullptr)
        return getScaled(false);
    // A raw 0.5 becomes the target 8192; kUnit brings the stepped value back to the normalised
    // range for scaling.
    const float v = smoothingStep(*smoothing, get() * kUnits, rate);
    const cMetaData& current = fMeta.get();
    return current.fScale.fFunction(v * kUnit, &current.fScale);
}

void cFloatParam::resetSmoothing()
{
    const cMetaData& meta = fMeta.get();
    // Only the flag is set; the jump happens in the next smoothingStep, and without a smoothing
    // record there is nothing to do.
    if (meta.fSmoothing)
        meta.fSmoothing->fReset = true;
}

cFloatParam& cFloatParam::operator=(float value)
{
    // fRawValid is left alone: if raised, get() returns the new fRaw, and if lowered, it reads the
    // store, which has been written already.
    fStore->setFloat(fId, value);
    fRaw = value;
    // The scaled value follows the write at once, as the raw one does, not at its queued notification.
    fScaledValid.store(false);
    return *this;
}

void cFloatParam::objectChanged(int id, int)
{
    if (id == fId) {
        if (fStore->isMonitored(id)) {
            QIM::cScopeTrace scope(true, QIM::DEBUG);
            scope("cFloatParam::objectChanged: %s: %f", fStore->getName(id), static_cast<double>(fStore->getFloat(id)));
        }
    } else {
        if (fStore->isMonitored(id)) {
            QIM::cScopeTrace scope(true, QIM::DEBUG);
            scope("cFloatParam::objectChanged: %s", fStore->getName(id));
        }
        // Must precede lowering fScaledValid. Otherwise a reader could raise that flag again and
        // cache a value scaled with the old spec.
        fMeta.flagAsChanged();
    }
    // Lowered before fScaledValid for the same reason: a reader that finds the scaled value stale
    // must not rebuild it from the old raw value.
    fRawValid.store(false);
    fScaledValid.store(false);
}

} // namespace Model
