#pragma once
// Plain-file services of the resource layer: whole-file writes that replace the target through a temporary file,
// appends, whole-file reads, directory chains, a read-only file shared by many reading threads, a description of
// one path, and the system folders. Failures are exceptions: xFilesystemError where a file stream failed,
// std::ios_base::failure, std::runtime_error for this file's own checks, and boost::filesystem::filesystem_error
// where a library operation failed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <sys/types.h>

namespace QIM {

// One OS error number; the default construction reads the calling thread's errno. 0 means no error.
class cLastError
{
public:
    cLastError();
    explicit cLastError(int error) : fError(error) {}
    int value() const { return fError; }

private:
    int32_t fError;
};

class xFilesystemError : public std::exception
{
public:
    xFilesystemError(const std::string& message, const boost::filesystem::path& path, cLastError error);
    xFilesystemError(const std::string& message, const boost::filesystem::path& path, cLastError error,
                     const std::ios_base::failure& failure);
    const char* what() const noexcept override { return fText.c_str(); }

private:
    std::string fText;
};

// Replaces the file's whole content: the bytes go to a temporary file next to the target, which is flushed to
// disk and renamed over the target, so the target holds either its old or its new content, never a mix.
// createMode, when given, is the mode of the new file, set before its first byte is written.
void writeFileAtomic(const boost::filesystem::path& path, const char* data, size_t size,
                     std::optional<mode_t> createMode = std::nullopt);
// Appends, creating the file when missing; a failure, also one that shows only at the final flush, throws
// std::ios_base::failure.
void appendFile(const boost::filesystem::path& path, const char* data, size_t size);
// The one stream writer behind writeFileAtomic and appendFile.
void write(const boost::filesystem::path& path, const char* data, size_t size, std::ios_base::openmode mode);
// Appends the file's bytes to data; on any failure std::ios_base::failure and data as it was.
void readFile(const boost::filesystem::path& path, std::vector<char>& data);
// Creates the directory and its missing parents. A path inside "/Volumes/" needs its volume folder to exist.
void createDirectories(const boost::filesystem::path& path);

// A read-only file read by any number of threads at arbitrary offsets at once. Held by std::shared_ptr and shared
// by all readers of one opening of the file.
class cSharedReadOnlyFile
{
public:
    // Reads the size at once: a missing path or anything but a regular file throws the library's error.
    explicit cSharedReadOnlyFile(const boost::filesystem::path& path);
    ~cSharedReadOnlyFile();
    cSharedReadOnlyFile(const cSharedReadOnlyFile&) = delete;
    cSharedReadOnlyFile& operator=(const cSharedReadOnlyFile&) = delete;

    // Exactly count bytes at offset, or std::ios_base::failure; a failed read leaves later reads unaffected.
    void read(uint64_t offset, uint8_t* destination, uint64_t count);
    // The descriptor shared by all readers, opened on the first read.
    int lazyOpen();

    const boost::filesystem::path fPath;
    const uint64_t fSize; // taken once at construction; readers bound their reads with it

private:
    std::mutex fLock;                 // serialises the first open
    std::atomic<int> fDescriptor{-1}; // written once under fLock, then only read
};

struct cPathInfo
{
    bool fIsDirectory = false;
    std::chrono::system_clock::time_point fCreationTime;
    std::chrono::system_clock::time_point fLastWriteTime;
    bool fIsReadOnly = false;
    bool fIsHidden = false;
    uint32_t fHfsTypeCode = 0;
    uint32_t fHfsCreatorCode = 0;
    uint64_t fSize = 0;
};

// Where the file system keeps no creation time, the creation time is the last-write time. A directory is
// described with size 0.
cPathInfo getPathInfo(const boost::filesystem::path& path);
// Classic type and creator codes do not exist here: always 0.
uint32_t getFileHfsTypeCode(const std::string& path);
uint32_t getFileHfsFileCreatorCode(const std::string& path);

enum MacDomain : int32_t
{
    kLocalApplications = 0,
    kLocalApplicationSupport = 1,
    kUserDesktop = 2,
    kUserApplicationSupport = 3,
    kUserCaches = 4,
};

// Creates the per-user folder (mode 0700) with its parents when missing and returns the path: the system's own
// folders exist on every account elsewhere, but a fresh account here may lack them.
std::string ensuredUserFolder(const std::string& path);

// The system folder for the selector, without a trailing "/" (see platform/linux/XdgFolders.h for the mapping).
std::string getPathForMacDomain(MacDomain domain);

} // namespace QIM
