#pragma once
// One e-drum mapping filter bound to a model store: the filter with its master map loaded from CSV text, every
// named filter parameter following a model value named with the filter's prefix (the sample rate following the
// store's "SampleRate"). Changes wait in a queued observer handle until the owner delivers them on the thread that
// processes the filter's events: the MIDI filter-map block on the rendering thread, the GUI window on the message
// thread. One owner, one thread.

#include "dravel/DravelMIDI/cZVMidiFilterEdrummingandCustomMapping.h"
#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <memory>
#include <string>

class cMidiFilterMapWithModel : public Model::iObserver
{
public:
    // The parameter that follows the store's "SampleRate" instead of its own value.
    static constexpr int kSampleRateParam = 244;

    // csvText: the master map, NUL-terminated.
    cMidiFilterMapWithModel(Model::pStore store, const std::string& name, const char* csvText);
    cMidiFilterMapWithModel(const cMidiFilterMapWithModel&) = delete;
    cMidiFilterMapWithModel& operator=(const cMidiFilterMapWithModel&) = delete;
    ~cMidiFilterMapWithModel() override;

    void objectChanged(int objectId, int userId) override;
    // Hands the queued parameter changes to the filter now; returns how many.
    int deliverChanges();

    cZVMidiFilterEdrummingandCustomMapping& filter() const { return *fFilter; }

    pZVMidiFilterEdrummingandCustomMapping fFilter;
    Model::pStore fStore;
    // Released first, which ends the registrations before the filter goes.
    std::shared_ptr<Model::iObserverHandle> fObserverHandle;
    int32_t fSampleRateId = -1;
};
