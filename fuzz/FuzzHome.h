#pragma once
// A private home for fuzz targets that resolve resource domains: a fresh temporary folder with the XDG folders
// and the shared "app" base inside it, so that nothing of the real home is read or made.

#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/StringConversion.h"

#include <cstdlib>

#include <boost/filesystem/operations.hpp>

inline boost::filesystem::path makeFuzzHome()
{
    namespace fs = boost::filesystem;
    const fs::path root = fs::temp_directory_path() / fs::unique_path("dravel-fuzz-%%%%-%%%%-%%%%");
    for (const char* folder : {"app", "config", "data", "cache", "state"})
        fs::create_directories(root / folder);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    iIOResourceInstance::overrideSystemPath("app", ConvertToWideStringFromUTF8((root / "app").c_str()) + L"/");
    return root;
}
