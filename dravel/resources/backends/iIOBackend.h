#pragma once
// Storage back ends: a domain whose files live somewhere other than a folder offers the same file operations
// through an iIOBackend. Names ("File" operations) are bare file names, matched wherever they lie in the domain;
// paths ("Path" operations) are full paths, taken byte-exact. Reads append to the caller's vector.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class xIOBackendError : public std::runtime_error
{
public:
    explicit xIOBackendError(const std::string& message) : std::runtime_error(message) {}
};

class xFileNotFound : public xIOBackendError
{
public:
    explicit xFileNotFound(const char* name);
    explicit xFileNotFound(const std::string& name) : xFileNotFound(name.c_str()) {}
};

class xReadError : public xIOBackendError
{
public:
    explicit xReadError(const char* what);
    explicit xReadError(const std::string& what) : xReadError(what.c_str()) {}
};

class xWriteError : public xIOBackendError
{
public:
    explicit xWriteError(const char* what);
    explicit xWriteError(const std::string& what) : xWriteError(what.c_str()) {}
};

// A positional reader over one stored file; it must not outlive the back end that made it, and is used by one
// thread at a time.
class iIOStream
{
public:
    virtual ~iIOStream() = default;
    // Any position is accepted; at or past the end the next read returns 0.
    virtual void seek(size_t position) = 0;
    virtual size_t getPosition() = 0;
    // Appends up to count bytes to out and returns how many; fewer only at the end of the content.
    virtual size_t read(size_t count, std::vector<uint8_t>& out) = 0;
};

class iIOBackend
{
public:
    using tTimePoint = std::chrono::time_point<std::chrono::system_clock>;
    static constexpr unsigned kCanRead = 1;
    static constexpr unsigned kCanWrite = 2;

    virtual ~iIOBackend() = default;
    virtual bool fileExists(const char* file) = 0;
    virtual bool pathExists(const char* path) = 0;
    virtual void readFile(const char* file, std::vector<uint8_t>& out) = 0;
    virtual void readPath(const char* path, std::vector<uint8_t>& out) = 0;
    virtual void writePath(const char* path, const uint8_t* data, size_t size) = 0;
    virtual void removePath(const char* path) = 0;
    virtual void appendPath(const char* path, const uint8_t* data, size_t size) = 0;
    virtual void movePath(const char* oldPath, const char* newPath) = 0;
    virtual void scan(const std::function<void(const char*)>& callback) = 0;
    virtual void listFiles(std::vector<std::string>& out, const char* extension) = 0;
    virtual void listPaths(std::vector<std::string>& out, const char* extension) = 0;
    virtual size_t getPathSize(const char* path) = 0;
    virtual size_t getFileSize(const char* file) = 0;
    virtual std::unique_ptr<iIOStream> streamFromFile(const char* file);
    virtual std::unique_ptr<iIOStream> streamFromPath(const char* path) = 0;
    virtual tTimePoint getCreatedTime(const char* path) = 0;
    virtual tTimePoint getModifiedTime(const char* path) = 0;
    virtual unsigned getCapabilities() = 0;
    virtual void flush() = 0;

    // Byte-exact text helpers over the operations above; the back end's exceptions pass through.
    std::string readTextFile(const char* file);
    std::string readTextPath(const char* path);
    void writeTextPath(const char* path, const std::string& text);
    void appendTextPath(const char* path, const std::string& text);
};

// The bare file name of a path: the text after its last "/", or the whole path.
std::string backendFileName(const std::string& path);
// The file name as the file-system library gives it: the same, except "." for a path that ends in "/".
std::string backendPathFileName(const std::string& path);

std::unique_ptr<iIOBackend> createSQLiteBackend(const char* databasePath);
std::unique_ptr<iIOBackend> createBufferedBackend(std::shared_ptr<iIOBackend> wrapped, size_t limit);
