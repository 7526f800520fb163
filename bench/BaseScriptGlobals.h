#pragma once
// Framework globals that hold nothing but the base script a Lua connection runs first: for benchmarks of a bare
// connection. No script of such a benchmark opens another resource.

#include "tests/support/UnusedResourceGlobals.h"

#include <string>
#include <utility>

class cBaseScriptGlobals : public cUnusedResourceGlobals
{
public:
    explicit cBaseScriptGlobals(std::string baseScript) : fBaseScript(std::move(baseScript)) {}

    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out, bool) override
    {
        if (!resourceExists(domain, path, flat))
            unused(path);
        return out = fBaseScript;
    }
    bool resourceExists(const char* domain, const char* path, bool) override
    {
        return std::string(domain) == "luasystem" && std::string(path) == "BaseSystem.lua";
    }
    std::string getFullPath(const char* domain, const char* path, bool) override
    {
        return std::string(domain) + "/" + path;
    }

private:
    std::string fBaseScript;
};
