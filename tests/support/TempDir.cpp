#include "tests/support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace DravelTest {

cTempDir::cTempDir()
{
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home ? std::filesystem::path(home) / "tmp" : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string templ = (base / "dravel-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder under " + base.string());
    fPath = templ;
}

cTempDir::~cTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
}

} // namespace DravelTest
