#pragma once
// The network endpoints of this installation: "Settings/endpoints.csv" at the top of the "app" domain, one
// "key,value" row per setting (rows of other keys are kept too, for the services that read them). A missing
// file means no settings; an unreadable one is traced and counts as missing.

#include <map>
#include <string>

class iDravelGlobals;

inline constexpr const char* kEndpointSettingsFile = "Settings/endpoints.csv";

class cEndpointSettings
{
public:
    static cEndpointSettings read(iDravelGlobals& globals);

    // The value of key, or fallback when the file has no row for it. A later row of the same key wins.
    std::string get(const std::string& key, const std::string& fallback = std::string()) const;
    bool has(const std::string& key) const { return fValues.count(key) != 0; }

private:
    std::map<std::string, std::string> fValues;
};
