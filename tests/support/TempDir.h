#pragma once
// A fresh folder under the test home for one test, removed again when the test ends.

#include <filesystem>
#include <string>

namespace DravelTest {

class cTempDir
{
public:
    cTempDir();
    // Under base instead: the trust tests need folders whose every parent passes the owner rule, as /tmp does.
    explicit cTempDir(const std::filesystem::path& base);
    ~cTempDir();
    cTempDir(const cTempDir&) = delete;
    cTempDir& operator=(const cTempDir&) = delete;

    const std::filesystem::path& path() const { return fPath; }
    std::string str() const { return fPath.string(); }
    std::filesystem::path operator/(const std::string& name) const { return fPath / name; }

private:
    std::filesystem::path fPath;
};

} // namespace DravelTest
