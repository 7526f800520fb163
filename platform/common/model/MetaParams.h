#pragma once
// Companion objects of model values (name + "." + suffix, the ".meta" spec among them), parameter sets, and
// lookups and text views of model values that the meta layer and the scripts share.

#include "platform/common/model/ModelStore.h"
#include "platform/common/model/cMetaData.h"

#include <memory>
#include <string>

namespace Model {

// The id of the float object name + "." + suffix; a new one is set to value, an existing one is left alone.
int createMeta(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, float value);
// The same for a string object: a new one gets text (as a C string); with suffix "meta" this installs a meta
// spec only where none exists yet.
int createMetaString(const std::shared_ptr<iStore>& store, const char* name, const char* suffix, const char* text);

// Parses the object's ".meta" companion, with texts, into out and returns true; false (out untouched) when the
// object has none. Creates nothing.
bool getMetaData(const std::shared_ptr<iStore>& store, int id, cMetaData& out);

// The id of name; throws std::runtime_error "No such model param: " + name when there is none.
int nameToIdThrowOnFail(const std::shared_ptr<iStore>& store, const char* name);

// out = the text of a string object, or a float object's value as "%g" writes it; then cut to maxLength
// characters unless maxLength is -1.
std::string& getDataAsText(const std::shared_ptr<iStore>& store, int id, std::string& out, int maxLength);

} // namespace Model

// Adds the existing object paramName to the parameter sets (first "Set_State" when alsoState, then
// "Set_" + setName) when addToSets, then installs the default's meta spec (unscaled, 0 .. 1, "%f") where the
// object has none. The default -9876 means "no default": sets only.
void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets, const std::string& setName,
                    const std::string& paramName, float defaultValue, bool alsoState);
// The same for a string parameter: the meta spec holds its default text.
void initMetaParams(const std::shared_ptr<Model::iStore>& store, bool addToSets, const std::string& setName,
                    const std::string& paramName, const char* defaultText, bool alsoState);
