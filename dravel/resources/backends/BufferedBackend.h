#pragma once
// Write-behind buffer in front of another back end: small appends collect per path in memory until they would
// reach the limit, then go through together. Reads, sizes and times answer as if the held bytes were stored.

#include "dravel/resources/backends/iIOBackend.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

class cBufferedBackend : public iIOBackend
{
public:
    // Sees the wrapped file followed by the path's pending bytes; must not outlive its back end.
    class cBufferedStream : public iIOStream
    {
    public:
        cBufferedStream(cBufferedBackend& owner, std::unique_ptr<iIOStream> inner, const char* path);
        void seek(size_t position) override;
        size_t getPosition() override { return fPosition; }
        size_t read(size_t count, std::vector<uint8_t>& out) override;

    private:
        cBufferedBackend* fOwner;
        std::unique_ptr<iIOStream> fInner;
        std::string fPath;
        size_t fPosition = 0;
    };

    cBufferedBackend(std::shared_ptr<iIOBackend> wrapped, size_t limit);
    ~cBufferedBackend() override;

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
    std::unique_ptr<iIOStream> streamFromPath(const char* path) override;
    tTimePoint getCreatedTime(const char* path) override;
    tTimePoint getModifiedTime(const char* path) override;
    unsigned getCapabilities() override { return kCanRead | kCanWrite; }
    void flush() override;

private:
    struct cPending
    {
        std::vector<uint8_t> fBytes;
        tTimePoint fCreated;
        tTimePoint fModified;
    };

    size_t getFlushedPathSize(const std::string& path) const;
    // Up to count bytes of the path's pending bytes from offset on; 0 past them. Expects fMutex held shared.
    size_t readBufferedDataAt(const std::string& path, size_t count, size_t offset, std::vector<uint8_t>& out);
    // Up to count bytes of the path from position on, from the wrapped file through inner or from the pending
    // bytes, whichever holds that position; 0 at the end.
    size_t readAt(const std::string& path, iIOStream& inner, size_t position, size_t count, std::vector<uint8_t>& out);

    // Expect fMutex held (exclusively for the changes).
    cPending& registerPath(const std::string& path);
    bool pathPresent(const std::string& path);
    bool namePresent(const std::string& file);
    // The one path a bare name stands for when this back end knows it (the indexed path), else empty.
    const std::string* indexedPath(const std::string& file) const;
    void flushEntry(const std::string& path, cPending& entry);

    std::shared_ptr<iIOBackend> fWrapped;
    size_t fLimit;
    mutable boost::shared_mutex fMutex;
    std::unordered_map<std::string, cPending> fPending;  // guarded by fMutex
    std::unordered_map<std::string, std::string> fIndex; // file name -> path, guarded by fMutex
};
