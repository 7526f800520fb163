#pragma once
// Framework globals for the engine's benchmarks: they know one stereo bus layout and no other resource, so that an
// engine boots on them without a script.

#include "tests/support/UnusedResourceGlobals.h"

#include <string>

class cStereoLayoutGlobals : public cUnusedResourceGlobals
{
public:
    std::string& getTextResource(const char*, const char* path, bool, std::string& out, bool) override
    {
        if (std::string(path) != "BusesLayoutStandalone.lua")
            unused(path);
        return out = "return { { ['in'] = { { 'In', 'stereo', true, false } }, "
                     "out = { { 'Out', 'stereo', true, false } } } }";
    }
    bool resourceExists(const char*, const char* path, bool) override
    {
        return std::string(path) == "BusesLayoutStandalone.lua";
    }
    std::string getFullPath(const char*, const char* path, bool) override { return std::string("app/") + path; }
};
