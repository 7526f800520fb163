// The SQLite file store opened on a database file from elsewhere: every failure must be one of the store's
// exceptions or SQLite's, and a store that opens must answer reads, sizes, times and streams over every path.

#include "dravel/resources/backends/iIOBackend.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

void removeDatabase(const std::string& file)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((file + suffix).c_str());
}

// Runs one operation; the expected failures of a foreign file are exceptions, which end only this operation.
template <typename Operation> void attempt(const Operation& operation)
{
    try {
        operation();
    } catch (const std::runtime_error&) {
    }
}

void exercise(iIOBackend& store)
{
    std::set<std::string> paths;
    attempt([&] { store.scan([&](const char* path) { paths.insert(path); }); });
    for (const std::string& path : paths) {
        const char* p = path.c_str();
        std::vector<uint8_t> out;
        attempt([&] { store.readPath(p, out); });
        attempt([&] { store.getPathSize(p); });
        attempt([&] { store.getCreatedTime(p); });
        attempt([&] { store.getModifiedTime(p); });
        const std::string name = backendFileName(path);
        attempt([&] { store.readFile(name.c_str(), out); });
        attempt([&] { store.getFileSize(name.c_str()); });
        attempt([&] {
            auto stream = store.streamFromPath(p);
            std::vector<uint8_t> bytes;
            while (stream->read(65536, bytes) > 0 && bytes.size() < (64u << 20)) {
            }
            stream->seek(1);
            stream->read(3, bytes);
        });
    }
    std::vector<std::string> names;
    attempt([&] { store.listFiles(names, "wav"); });
    attempt([&] { store.listPaths(names, ""); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("fuzz_sqlite_store_" + std::to_string(getpid()) + ".db")).string();
    removeDatabase(file);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    attempt([&] {
        auto store = createSQLiteBackend(file.c_str());
        exercise(*store);
    });
    removeDatabase(file);
    return 0;
}
