#include "dravel/DravelMIDI/cMidiFilterMapWithModel.h"

#include "platform/common/cCsvTable.h"

#include <utility>

cMidiFilterMapWithModel::cMidiFilterMapWithModel(Model::pStore store, const std::string& name, const char* csvText)
    : fFilter(store, name), fStore(std::move(store))
{
    cCsvTable table;
    parseCsvTable(table, csvText, -1, ',', '"', '\r', '\n');
    fFilter->loadMasterMap(table); // a map that stops early keeps the rows before; the parameters bind all the same
    fObserverHandle = fStore->createObserverHandle(this, false, -1);

    fSampleRateId = fStore->nameToId("SampleRate");
    if (fSampleRateId < 0) {
        fSampleRateId = fStore->create("SampleRate", 0);
        fStore->setFloat(fSampleRateId, 44100.0f);
    }
    const int count = fFilter->getNumParams();
    for (int j = 0; j < count; ++j) {
        char parameter[64];
        fFilter->getParamName(j, parameter);
        // Indices beyond the named ones (a master map of more than 128 entries) have no value to follow.
        if (parameter[0] == '\0')
            continue;
        const std::string valueName = name + parameter;
        int id = fStore->nameToId(valueName.c_str());
        if (id < 0) {
            id = fStore->create(valueName.c_str(), 0);
            fStore->setFloat(id, 0.0f);
        }
        const int followed = j == kSampleRateParam ? fSampleRateId : id;
        fStore->addListener(fObserverHandle, followed, j, nullptr, false);
        objectChanged(followed, j);
    }
}

cMidiFilterMapWithModel::~cMidiFilterMapWithModel() = default;

void cMidiFilterMapWithModel::objectChanged(int objectId, int userId)
{
    fFilter->setParam(userId, fStore->getFloat(objectId));
}

int cMidiFilterMapWithModel::deliverChanges()
{
    return fStore->processNotifications(fObserverHandle);
}
