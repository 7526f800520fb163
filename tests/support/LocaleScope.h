#pragma once
// A locale for one test: number text that must not follow the user's locale is checked under another one.

#include <clocale>
#include <locale>
#include <string>

namespace DravelTest {

// Sets the process's C and C++ locales for the life of the object and restores both.
class cLocaleScope
{
public:
    explicit cLocaleScope(const char* name) : fOldC(std::setlocale(LC_ALL, nullptr)), fOldCpp()
    {
        fOk = std::setlocale(LC_ALL, name) != nullptr;
        if (fOk)
            std::locale::global(std::locale(name));
    }
    ~cLocaleScope()
    {
        std::locale::global(fOldCpp);
        std::setlocale(LC_ALL, fOldC.c_str());
    }
    cLocaleScope(const cLocaleScope&) = delete;
    cLocaleScope& operator=(const cLocaleScope&) = delete;
    bool ok() const { return fOk; }

private:
    std::string fOldC;
    std::locale fOldCpp;
    bool fOk = false;
};

} // namespace DravelTest
