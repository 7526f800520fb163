#pragma once
// A domain's files as chunked rows of one SQLite database file: table files (path, bare name, times) and table
// chunks (content in pieces of at most 1 MiB, never merged). One connection per store, used under fMutex only;
// operations of several steps hold fMutex across them so that no other thread's change falls between.

#include "dravel/resources/backends/iIOBackend.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

class cSQLiteBackend : public iIOBackend
{
    using tLock = std::unique_lock<std::mutex>;

public:
    class cSQLiteStream : public iIOStream
    {
    public:
        cSQLiteStream(cSQLiteBackend& store, const char* path);
        void seek(size_t position) override { fPosition = position; }
        size_t getPosition() override { return fPosition; }
        size_t read(size_t count, std::vector<uint8_t>& out) override;

    private:
        struct cPiece
        {
            int64_t fRow;
            size_t fStart;
            size_t fSize;
        };
        // Where the chunks of the file lie, so that a read copies its bytes straight out of the chunk rows.
        void loadPieces(const tLock&);
        uint64_t changeStamp() const;
        bool fetchPiece(const tLock&);
        void fetchThroughQuery(const tLock&);

        cSQLiteBackend& fStore;
        int64_t fFileId = -1;
        size_t fPosition = 0;
        std::vector<cPiece> fPieces;
        uint64_t fPiecesStamp = 0;
        bool fPiecesLoaded = false;
        bool fPiecesUsable = true; // false once a chunk is no blob: such files are read through the chunk query
        std::vector<uint8_t> fChunk;
        int64_t fChunkStart = -1; // -1 while no chunk has been fetched
    };

    explicit cSQLiteBackend(const char* databasePath);
    ~cSQLiteBackend() override;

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
    unsigned getCapabilities() override { return kCanRead | kCanWrite; }
    void flush() override {}

    static constexpr size_t kChunkSize = 1048576;

private:
    struct cStatements;

    // The helpers below expect fMutex held by the caller (the lock argument says so at the call site).
    bool fileExists(const char* file, int64_t& id, const tLock&);
    bool pathExists(const char* path, int64_t& id, const tLock&);
    std::string fileToPath(const char* file, const tLock&);
    void appendChunks(int64_t id, const uint8_t* data, size_t size, const tLock&);
    void readPathLocked(const char* path, std::vector<uint8_t>& out, const tLock&);
    void writePathLocked(const char* path, const uint8_t* data, size_t size, const tLock&);
    size_t getPathSizeLocked(const char* path, const tLock&);
    tTimePoint readTime(const char* path, bool created);
    void listLike(size_t statement, std::vector<std::string>& out, const char* extension);
    void upgradeSchema();

    std::mutex fMutex;
    // Destroyed in reverse: the size cache, then the statements, then the connection.
    SQLite::Database fDatabase;
    std::unique_ptr<cStatements> fStatements;
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> fSizeCache; // path -> {size, id}
};
