#pragma once
// Companion objects of parameters (".meta" and other suffixed children that get a value only when created),
// parameter sets, and small store look-ups that name the object in their errors.

#include "platform/common/model/ModelStore.h"

#include <memory>
#include <string>

namespace Model {

// The id of the float object name + "." + suffix; value is written only when the object is created.
int createMeta(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, float value);
// The same for a string object holding text; with suffix "meta" it installs a meta spec where none exists yet.
int createMetaString(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, const char* text);

// Throws std::runtime_error "No such model param: " + name; creates nothing.
int nameToIdThrowOnFail(const std::shared_ptr<iStore>& store, const char* name);

// A string object's text, or a float printed with "%g"; cut to maxLength characters unless that is -1.
std::string& getDataAsText(const std::shared_ptr<iStore>& store, int id, std::string& out, int maxLength);

} // namespace Model

// The default meaning "no default": the parameter joins its sets and gets no meta spec.
inline constexpr float kNoMetaDefault = -9876.0f;

// With addToSets the parameter (which must exist) joins "Set_State" when alsoState, then "Set_" + setName. Then,
// unless defaultValue is kNoMetaDefault, it gets a Disabled-scale meta spec with that default where it has none.
void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets, const std::string& setName,
                    const std::string& paramName, float defaultValue, bool alsoState);
// The same set handling, then a meta spec holding the default text where the parameter has none.
void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets, const std::string& setName,
                    const std::string& paramName, const char* defaultText, bool alsoState);
