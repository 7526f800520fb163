#pragma once
// A named float parameter bound to its model object and meta spec: caches the raw (normalised) and the scaled
// value, re-parses the meta spec after it changes, and with a smoothing record moves towards its target at a
// limited rate for the audio thread.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cCachedMetaData.h"
#include "platform/common/model/cParamSmoothing.h"

#include <atomic>
#include <memory>
#include <string>

namespace Model {

// One step of s towards target (both in 1/16384 of the normalised range) at rate calls per second; returns the
// new value. Recomputes the coefficients when the rate differs from the one they were made for.
float smoothingStep(cParamSmoothing& s, float target, float rate);

// Read (and re-bound) by one owning thread. Change notifications may arrive on any thread: they only lower the
// atomic flags, and the owning thread refreshes the plain cached values.
class cFloatParam : public iObserver
{
public:
    cFloatParam() = default;
    ~cFloatParam() override;
    cFloatParam(const cFloatParam&) = delete;
    cFloatParam& operator=(const cFloatParam&) = delete;

    // id -1 binds by name (creating the object with the meta spec's default when missing); a null name takes the
    // store's name of id. metaSpec is written only where the parameter has no meta spec yet. handle is required.
    void init(const std::shared_ptr<iStore>& store, const char* name, int id,
              const std::shared_ptr<iObserverHandle>& handle, const std::string& metaSpec, bool withTexts,
              bool withCompanion);
    // init with a built meta spec, then a fresh smoothing record set from the parameter's meta spec.
    void initWithSmoothing(const std::shared_ptr<iStore>& store, const char* name, int id,
                           const std::shared_ptr<iObserverHandle>& handle, float defaultValue, float smoothTime,
                           float smoothShape, bool withTexts, eScaleType type, float min, float max, float mid,
                           const char* format);
    void reset();

    float get();
    // display: through the display scale when the meta spec has one, uncached.
    float getScaled(bool display);
    float getScaledAndSmoothed(float rate);
    // The next smoothed read jumps to the target.
    void resetSmoothing();

    cFloatParam& operator=(float value);

    void objectChanged(int id, int userId) override;

    int id() const { return fId; }
    // The meta data, re-parsed first when the meta object changed.
    const cMetaData& metaData() { return fMeta.get(); }
    // For an owner that wrote the meta object itself: the next read re-parses without waiting for the
    // notification.
    void flagMetaAsChanged() { fMeta.flagAsChanged(); }

private:
    cCachedMetaData fMeta;
    std::shared_ptr<iStore> fStore;
    int fId = -1;
    bool fWithTexts = false;
    float fRaw = 0.0f;    // owned by the reading thread
    float fScaled = 0.0f; // owned by the reading thread
    std::shared_ptr<iObserverHandle> fHandle;
    // Raised by the reading thread before it reads, lowered by notifications from any thread.
    std::atomic<bool> fRawValid{false};
    std::atomic<bool> fScaledValid{false};
};

} // namespace Model
