/*
 * Turns a prefix and a short name into a model value, creates that value if it is missing, and
 * binds a wrapper or parameter object to it. The public functions differ in two choices: whether
 * the block's observer handle is attached, and whether a new value joins parameter sets. The
 * variants that join sets must ask whether the name exists before they create it, since afterwards
 * a new value looks like an old one.
 */
#include "platform/audio/BlockSystem/BlockParams.h"

#include "platform/common/model/MetaParams.h"
#include "platform/common/model/ModelHelpers.h"

namespace Block {

namespace {

// Tells initMetaParams to keep the meta spec the parameter already wrote and add set memberships only.
constexpr float kSetsOnly = -9876.0f;

// Only meaningful before the value is created; from then on the name has an id and the answer is
// false.
bool isNew(const cCreateArguments& arguments, const std::string& fullName)
{
    return arguments.fStore->nameToId(fullName.c_str()) == -1;
}

// Runs for existing values too, but then created is false and switches off both memberships,
// whatever the arguments ask for. A new value joins just those sets whose flag is on.
void addToSets(const cCreateArguments& arguments, bool created, const std::string& fullName, float defaultValue)
{
    initMetaParams(arguments.fStore, created && arguments.fAddToSets, paramSetName(arguments), fullName, defaultValue,
                   created && arguments.fAddToStateSet);
}

// The id is looked up or made first because the wrapper is bound by id, not by name. A null handle
// binds it without an observer.
int bindFloat(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
              bool audioToGui, const std::shared_ptr<Model::iObserverHandle>& handle)
{
    const std::string fullName = arguments.fParamPrefix + name;
    const int id = Model::getOrCreateFloat(arguments.fStore, fullName.c_str(), audioToGui, defaultValue);
    wrap.init(arguments.fStore, id, handle);
    return id;
}

// Like bindFloat, but never asks for the audio-to-GUI companion value, and finishes with the sets.
int bindFloatAndState(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
                      const std::shared_ptr<Model::iObserverHandle>& handle)
{
    const std::string fullName = arguments.fParamPrefix + name;
    const bool created = isNew(arguments, fullName);
    const int id = Model::getOrCreateFloat(arguments.fStore, fullName.c_str(), false, defaultValue);
    wrap.init(arguments.fStore, id, handle);
    addToSets(arguments, created, fullName, defaultValue);
    return id;
}

} // namespace

std::string paramSetName(const cCreateArguments& arguments)
{
    return paramSetName(arguments.fParamPrefix);
}

std::string paramSetName(const std::string& prefix)
{
    // Cuts off the last character, whatever it is, so a prefix must end in a separator of one
    // character: "Dly_" gives "Dly", but "Dly" would give "Dl".
    return prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
}

int initWrapParam(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
                  bool audioToGui)
{
    return bindFloat(wrap, arguments, name, defaultValue, audioToGui, arguments.fObserverHandle2);
}

int initOutputWrap(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
                   bool audioToGui)
{
    // The null handle is the only difference from initWrapParam for floats.
    return bindFloat(wrap, arguments, name, defaultValue, audioToGui, nullptr);
}

int initWrapParam(Model::cStringWrap& wrap, const cCreateArguments& arguments, const char* name,
                  const char* defaultText, bool audioToGui)
{
    const std::string fullName = arguments.fParamPrefix + name;
    const int id = getOrCreateStringObject(arguments.fStore, fullName.c_str(), defaultText, audioToGui);
    // Unlike the float bindings, a string is bound without an observer handle.
    wrap.init(arguments.fStore, id);
    return id;
}

int initWrapParamAndState(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name,
                          float defaultValue)
{
    return bindFloatAndState(wrap, arguments, name, defaultValue, arguments.fObserverHandle2);
}

int initOutputWrapAndState(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name,
                           float defaultValue)
{
    return bindFloatAndState(wrap, arguments, name, defaultValue, nullptr);
}

void initParam(Model::cFloatParam& param, const cCreateArguments& arguments, const char* name,
               const std::string& metaSpec, bool audioToGui)
{
    const std::string fullName = arguments.fParamPrefix + name;
    param.init(arguments.fStore, fullName.c_str(), -1, arguments.fObserverHandle2, metaSpec, false, audioToGui);
}

void initParamAndState(Model::cFloatParam& param, const cCreateArguments& arguments, const char* name,
                       const std::string& metaSpec, bool audioToGui)
{
    const std::string fullName = arguments.fParamPrefix + name;
    const bool created = isNew(arguments, fullName);
    // Takes the short name, because initParam puts the prefix in front itself; fullName would get
    // it twice.
    initParam(param, arguments, name, metaSpec, audioToGui);
    // initParam has already dealt with the meta spec, so the marker goes where the other variants
    // pass a real default.
    addToSets(arguments, created, fullName, kSetsOnly);
}

} // namespace Block
