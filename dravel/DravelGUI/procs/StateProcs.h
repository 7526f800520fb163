#pragma once
// The scripts' plug-in state procs: "getState" and "setState" (a Lua table), "loadPreset" and "savePreset" (the
// preset web endpoint, over https through a pooled curl handle) and "dumpState" (a settings file of "user").
// The state map's rules are the instance's own (PlugState.h).

#include <map>
#include <string>

// Registers the five bodies (ProcProviders.h).
void registerStateProcs();

// A preset reply as comma-separated rows "name,text" (double quotes quote, CR or LF end rows), read as a table
// as wide as its first row; a later row of the same name wins. Any bytes are accepted.
std::map<std::string, std::string> parsePresetReply(const std::string& reply);

// The form body "savePreset" posts: "resourcetype=" and "data=" with their values URL-encoded, the data one row
// per entry, name + ",\"" + text with its double quotes doubled + "\"\n".
std::string presetSaveBody(const std::string& presetTypeName, const std::map<std::string, std::string>& state);

// The preset server's address as "Settings/endpoints.csv" names it.
inline constexpr const char* kPresetServerSetting = "presetServer";
inline constexpr const char* kPresetPath = "/sw-web-test/index.php";
