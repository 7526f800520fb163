#pragma once
// Arrays published as rows of float objects with size objects beside them, and optionally a "Conf" object
// holding all their ids, so that scripts find a whole array at once. The binders find or create the objects,
// write defaults only into objects they create, and fill a record with the ids its owner then reads and writes.

#include "platform/common/model/ModelStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Model {

struct cObjectArray
{
    int32_t count = 0;
    int32_t sizeMaxId = -1;
    int32_t sizeId = -1;
    int32_t mainId = -1;
    std::vector<int32_t> elementIds; // name + "_1" .. name + "_N", appended to what the record held
    std::shared_ptr<iStore> store;
};

struct cObjectArrayNoMax
{
    int32_t count = 0;
    int32_t sizeMaxId = -1; // never set by the binder; its "Conf" list carries it as it stands
    int32_t sizeId = -1;
    int32_t mainId = -1;
    bool bound = false;
    std::vector<int32_t> elementIds; // full name + "_0" .. full name + "_(N-1)", appended to what the record held
    std::shared_ptr<iStore> store;
};

// Creates, when missing: name (with name + ".AudioToGui"), name + ".SizeMax" and name + ".Size" (both N), the
// elements name + "_1" .. "_N" (elementDefault), then with withConf the "Conf" list. Both binders append the
// element ids to the record's list, leaving out ids it holds already, so binding the same array again (also with
// a larger N) adds only what is new, and one record may list the elements of several arrays.
void initArrayObjects(cObjectArray& array, const std::shared_ptr<iStore>& store, const char* name, int count,
                      bool withConf, float elementDefault);
// Full name = prefix + name. Creates, when missing: the full name, full name + ".Size" (0), the elements
// full name + "_0" .. "_(N-1)"; withMeta puts them in the sets "Set_State" and the prefix's set.
void initArrayObjectsNoMax(cObjectArrayNoMax& array, const std::shared_ptr<iStore>& store, const char* prefix,
                           const char* name, int count, bool withAudioToGui, float elementDefault, bool withConf,
                           bool withMeta);
// name + "Conf" holds sizeMaxId, sizeId, mainId and the element ids.
void initArrayConf(cObjectArray& array, const std::string& name);
// name + "Conf" holds sizeMaxId, sizeId and the element ids.
void initArrayConfNoMax(cObjectArrayNoMax& array, const std::string& name);

} // namespace Model
