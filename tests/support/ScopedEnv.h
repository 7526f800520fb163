#pragma once
// Sets (or unsets, with nullptr) an environment variable for one scope and restores the former value after it.
// The environment is process-wide: use it only where no other thread reads the variable meanwhile.

#include <cstdlib>
#include <optional>
#include <string>

namespace DravelTest {

class cScopedEnv
{
public:
    cScopedEnv(const char* name, const char* value) : fName(name)
    {
        if (const char* old = std::getenv(name))
            fOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~cScopedEnv()
    {
        if (fOld)
            setenv(fName.c_str(), fOld->c_str(), 1);
        else
            unsetenv(fName.c_str());
    }
    cScopedEnv(const cScopedEnv&) = delete;
    cScopedEnv& operator=(const cScopedEnv&) = delete;

private:
    std::string fName;
    std::optional<std::string> fOld;
};

} // namespace DravelTest
