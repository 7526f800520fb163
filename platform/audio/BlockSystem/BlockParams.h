#pragma once
// Binds a block's settings to model values named by its parameter prefix, so that scripts and the window read and
// write them by name. A value joins its parameter sets only when the binding creates it: a block made again under
// the same prefix (the window rebuilt its graph) finds its values and changes no set.

#include "platform/audio/api/cCreateArguments.h"
#include "platform/common/model/cFloatParam.h"
#include "platform/common/model/cFloatWrap.h"

#include <string>

namespace Block {

// The parameter's set: the prefix without its separator ("Dly_" -> "Dly"); an empty prefix gives "".
std::string paramSetName(const cCreateArguments& arguments);
std::string paramSetName(const std::string& prefix);

// Each returns the model id of prefix + name. audioToGui also makes prefix + name + ".AudioToGui" (1) when missing.
int initWrapParam(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
                  bool audioToGui);
int initWrapParam(Model::cStringWrap& wrap, const cCreateArguments& arguments, const char* name,
                  const char* defaultText, bool audioToGui);
// For a value the block only writes: bound without a handle, so the block's own writes queue no notification back
// to it, and a write nobody else watches takes no listener lock.
int initOutputWrap(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name, float defaultValue,
                   bool audioToGui);
// Also writes the meta spec of the default and, for a new value, adds it to the sets the arguments ask for.
int initWrapParamAndState(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name,
                          float defaultValue);
int initOutputWrapAndState(Model::cFloatWrap& wrap, const cCreateArguments& arguments, const char* name,
                           float defaultValue);

// metaSpec becomes the meta spec where the parameter has none; a missing value is created from it.
void initParam(Model::cFloatParam& param, const cCreateArguments& arguments, const char* name,
               const std::string& metaSpec, bool audioToGui);
// As initParam; a new value also joins the sets the arguments ask for.
void initParamAndState(Model::cFloatParam& param, const cCreateArguments& arguments, const char* name,
                       const std::string& metaSpec, bool audioToGui);

} // namespace Block
