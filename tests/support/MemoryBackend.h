#pragma once
// A reference storage back end in memory: counts the calls it gets, can be made to lack read or write
// capability, can fail its appends and its streams' reads on demand, and records where its streams last sought. A bare
// name means the first path (in byte order) with that name.

#include "dravel/resources/backends/iIOBackend.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace DravelTest {

class cMemoryBackend : public iIOBackend
{
public:
    explicit cMemoryBackend(unsigned capabilities = kCanRead | kCanWrite) : fCapabilities(capabilities) {}

    bool fileExists(const char* file) override;
    bool pathExists(const char* path) override;
    void readFile(const char* file, std::vector<uint8_t>& out) override;
    void readPath(const char* path, std::vector<uint8_t>& out) override;
    void writePath(const char* path, const uint8_t* data, size_t size) override;
    void removePath(const char* path) override;
    void appendPath(const char* path, const uint8_t* data, size_t size) override;
    void movePath(const char* oldPath, const char* newPath) override;
    void scan(const std::function<void(const char*)>& callback) override;
    void listFiles(std::vector<std::string>& out, const char* extension) override;
    void listPaths(std::vector<std::string>& out, const char* extension) override;
    size_t getPathSize(const char* path) override;
    size_t getFileSize(const char* file) override;
    std::unique_ptr<iIOStream> streamFromFile(const char* file) override;
    std::unique_ptr<iIOStream> streamFromPath(const char* path) override;
    tTimePoint getCreatedTime(const char* path) override;
    tTimePoint getModifiedTime(const char* path) override;
    unsigned getCapabilities() override { return fCapabilities; }
    void flush() override { ++fFlushCalls; }

    // Every call of the virtual operations above, flush included.
    size_t calls() const { return fCalls; }
    // Calls that change the content: writePath, appendPath, removePath, movePath.
    size_t changes() const { return fChanges; }
    size_t flushCalls() const { return fFlushCalls; }
    std::atomic<bool> fFailAppends{false};
    // Reads of its streams throw xReadError.
    std::atomic<bool> fFailReads{false};
    // The position of the last seek of any of its streams.
    std::atomic<size_t> fLastSeek{0};

private:
    struct cFile
    {
        std::vector<uint8_t> fBytes;
        tTimePoint fCreated;
        tTimePoint fModified;
    };
    class cStream;

    const std::string* pathOfName(const std::string& file) const; // fMutex held
    const cFile& fileAt(const char* path) const;                  // fMutex held; xFileNotFound when missing
    static bool hasExtension(const std::string& text, const char* extension);

    unsigned fCapabilities;
    std::atomic<size_t> fCalls{0};
    std::atomic<size_t> fChanges{0};
    std::atomic<size_t> fFlushCalls{0};
    mutable std::mutex fMutex;
    std::map<std::string, cFile> fFiles; // guarded by fMutex
};

} // namespace DravelTest
