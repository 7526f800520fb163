#pragma once
// Free helpers for three patterns of model-object use: a float object created with a default, a child object
// named after its parent, and a list of ids kept in a string object. They use only the store's public operations
// and take no locks of their own. A default is written only when the helper creates the object.

#include "platform/common/model/ModelStore.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Model {

// The id of name. A new object gets defaultValue; with withAudioToGui, name + ".AudioToGui" is created as 1.0 when
// it is missing. Existing objects keep their values.
int getOrCreateFloat(const std::shared_ptr<iStore>& store, const char* name, bool withAudioToGui, float defaultValue);

// The id of the parent's name + "." + child; created with type (1: the empty text) when missing and
// createIfMissing is set, else -1 for a missing child.
int childNameToId(const std::shared_ptr<iStore>& store, int parentId, const char* child, bool createIfMissing,
                  int type);

// Reads the byte string of id into records, whole records only (a trailing part is dropped). The size is re-read
// until two looks agree, since another thread may rewrite the value meanwhile. Allocates nothing while records'
// capacity suffices, so the rendering thread may use it on a buffer reserved beforehand.
template <typename tRecord>
void readRecords(const std::shared_ptr<iStore>& store, int id, std::vector<tRecord>& records)
{
    for (int size = store->getDataSize(id);;) {
        records.resize(static_cast<size_t>(std::max(size, 0)) / sizeof(tRecord));
        const int again = store->getDataSize(id);
        if (again == size)
            break;
        size = again;
    }
    const int bytes = static_cast<int>(records.size() * sizeof(tRecord));
    records.resize(static_cast<size_t>(std::max(store->copyData(id, records.data(), bytes), 0)) / sizeof(tRecord));
}

// Takes the byte value of id (iStore::takeData) and appends its whole records to records (a trailing part is
// dropped). The bytes pass through scratch; allocates nothing while scratch's and records' capacities suffice.
template <typename tRecord>
void takeRecords(const std::shared_ptr<iStore>& store, int id, std::string& scratch, std::vector<tRecord>& records)
{
    const size_t count = static_cast<size_t>(std::max(store->takeData(id, scratch), 0)) / sizeof(tRecord);
    const size_t at = records.size();
    records.resize(at + count);
    if (count > 0)
        std::memcpy(static_cast<void*>(records.data() + at), scratch.data(), count * sizeof(tRecord));
}

// The 32-bit ids held by the string object arrayId. The size is re-read until two looks agree, since another
// thread may write the list meanwhile.
std::vector<int> readIdArray(const std::shared_ptr<iStore>& store, int arrayId);

// Appends ids to the list of 32-bit ids held by the string object arrayId, leaving out ids the list already holds
// (and repeats within ids) when skipPresent is set. An empty ids leaves the object untouched. Not atomic: two
// threads adding to one list at once can lose an addition.
void addToIdArray(const std::shared_ptr<iStore>& store, int arrayId, const std::vector<int>& ids, bool skipPresent);

} // namespace Model

// The id of the string object name, created with initialText when missing; with withAudioToGui also
// name + ".AudioToGui" as 1.0 when missing. Existing objects keep their values. The window and the blocks' string
// parameters share it.
int getOrCreateStringObject(const Model::pStore& store, const char* name, const char* initialText, bool withAudioToGui);
