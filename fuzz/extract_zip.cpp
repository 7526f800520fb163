// Archives come from downloads. Input: the bytes of a zip archive, unpacked with extractFile into a fresh folder.
// Afterwards nothing exists next to that folder but the archive's own folder, and every link inside it is
// relative and resolves inside it; a refused archive leaves no folder at all.

#include "dravel/resources/cIOResourceInstance.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include <boost/filesystem/operations.hpp>

namespace {

namespace fs = boost::filesystem;

bool inside(const fs::path& path, const fs::path& folder)
{
    const std::string text = path.string();
    const std::string base = folder.string() + "/";
    return text.compare(0, base.size(), base) == 0 || path == folder;
}

void check(const fs::path& root, const fs::path& destination)
{
    int entries = 0;
    for (fs::directory_iterator it(root), end; it != end; ++it)
        ++entries;
    if (entries > 2)
        std::abort(); // something was written next to the destination
    if (!fs::exists(destination))
        return;
    const fs::path real = fs::canonical(destination);
    for (fs::recursive_directory_iterator it(destination), end; it != end; ++it) {
        if (!fs::is_symlink(it->symlink_status()))
            continue;
        if (fs::read_symlink(it->path()).is_absolute())
            std::abort();
        boost::system::error_code error;
        const fs::path resolved = fs::weakly_canonical(it->path(), error);
        if (!error && !inside(resolved, real))
            std::abort();
    }
}

// One folder per run, removed at exit.
struct cBase
{
    fs::path fPath = fs::temp_directory_path() / fs::unique_path("dravel-fuzz-zip-%%%%-%%%%");
    ~cBase()
    {
        boost::system::error_code ignored;
        fs::remove_all(fPath, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const cBase sBase;
    const fs::path root = sBase.fPath / fs::unique_path("%%%%-%%%%-%%%%");
    const fs::path source = root / "archive" / "in.zip";
    const fs::path destination = root / "out";
    fs::create_directories(source.parent_path());
    std::ofstream(source.string(), std::ios::binary).write(reinterpret_cast<const char*>(data), size);
    cIOResourceInstance instance;
    bool refused = false;
    try {
        instance.extractFile("raw", source.c_str(), "raw", destination.c_str());
    } catch (const std::exception&) {
        refused = true;
    }
    // A refused archive leaves no destination it made.
    if (refused && fs::exists(destination))
        std::abort();
    check(root, destination);
    fs::remove_all(root);
    return 0;
}
