/*
 * Creates the folder with mkdtemp in the constructor and deletes it with its contents in the
 * destructor.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace DravelTest {

namespace {

std::filesystem::path testHomeTemp()
{
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) / "tmp" : std::filesystem::temp_directory_path();
}

} // namespace

cTempDir::cTempDir() : cTempDir(testHomeTemp()) {}

cTempDir::cTempDir(const std::filesystem::path& base)
{
    std::filesystem::create_directories(base);
    // mkdtemp overwrites the six X's in place, so this needs a writable string, which then holds
    // the real path.
    std::string templ = (base / "dravel-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder under " + base.string());
    fPath = templ;
}

cTempDir::~cTempDir()
{
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

} // namespace DravelTest
