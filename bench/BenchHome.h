#pragma once
// A private home for benchmarks that resolve resource domains: a fresh folder in the temporary folder named after
// stem, the XDG folders inside it and the "app" domain overridden to its "app" folder. The
// caller removes the returned folder.

#include "bench/BenchTempDir.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/StringConversion.h"

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::filesystem::path makeBenchHome(const std::string& stem)
{
    const std::filesystem::path root = makeBenchTempDir(stem);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::filesystem::create_directories(root / "app");
    iIOResourceInstance::overrideSystemPath("app", ConvertToWideStringFromUTF8((root / "app").c_str()) + L"/");
    return root;
}
