#pragma once
// The plug-in state map of a store: the values named by one list value as name -> text, and back. The instance
// saves and restores its host state with them (list "Set_State"); the scripts' state procs use them with lists
// of their choice on the window's store. One implementation for both.

#include "dravel/lua/iDravelGlobals.h"
#include "platform/PlugWrap/PlugWrap.h"
#include "platform/common/model/ModelStore.h"

#include <map>
#include <string>

// The text of a float value in a state map: "%.9g" in the C locale, so that atof reads back the same float.
std::string formatStateFloat(float value);

// text as Lua's "%q" writes it: in double quotes, with quote, backslash and line feed behind a backslash, a
// carriage return as \r and NUL as \000. Loading the result as a Lua string gives text back.
std::string quoteLuaString(const std::string& text);

// Adds one entry per value of the list listName (a missing list throws "No such model param: " + listName);
// entries the map already has for other keys stay.
void getPlugState(const Model::pStore& store, std::map<std::string, std::string>& state, std::string listName);

// Applies state to the values of the list listName when its product and version are accepted; otherwise only
// "StateIncompatibleReason" changes. The version text is read before any value is written: a "StateVersion" that
// is no number throws std::invalid_argument (std::out_of_range beyond the float range) with nothing written.
// A missing list, "UnrecognizedStateParams" or "SetStateCounter" throws "No such model param: " + name.
void setPlugState(const Model::pStore& store, const pDravelGlobals& globals,
                  const std::map<std::string, std::string>& state, std::string listName);

// Applies a state from outside (a host project, a settings file, a reboot's carry-over) through plug's setState
// without letting a "StateVersion" that is no number escape as an exception: that case is traced at ERROR and
// false returned, and nothing of the state was written. Other failures still throw.
bool applyStateCatchingVersion(PlugWrap::iPlug& plug, const PlugWrap::tStateMap& state);
