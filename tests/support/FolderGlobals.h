#pragma once
// Test double of the framework globals: every resource domain but "raw" is one folder below a fresh temporary
// folder, "app" is <temp>/app and so on, and a path that would leave that folder is refused with an exception;
// "raw" takes complete paths. Flat names are looked up anywhere below the domain folder. Tests register it
// with cGlobalsRegistration so that getDravelGlobals() hands it out.

#include "dravel/lua/abcDravelGlobals.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DravelTest {

class cFolderGlobals : public abcDravelGlobals
{
public:
    cFolderGlobals();

    std::filesystem::path domainFolder(const std::string& domain) const;
    // The folder a resource is (or would be) in: flat names are found below the domain folder first.
    std::filesystem::path locate(const char* domain, const char* path, bool flat) const;

    std::vector<uint8_t>& getRawResource(const char* domain, const char* path, bool flat, std::vector<uint8_t>& out,
                                         bool unused) override;
    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                 bool unused) override;
    bool resourceExists(const char* domain, const char* path, bool flat) override;
    void saveTextResource(const char* domain, const char* path, bool flat, const std::string& text,
                          bool append) override;
    void saveRawResource(const char* domain, const char* path, bool flat, const char* data, uint32_t size,
                         bool append) override;
    std::string getFullPath(const char* domain, const char* path, bool flat) override;
    void removeResource(const char* domain, const char* path, bool flat) override;
    int64_t getResourceSize(const char* domain, const char* path, bool flat) override;
    std::string getResourceModifiedTime(const char* domain, const char* path, bool flat) override;
    std::string getResourceHash(const char* domain, const char* path, bool flat) override;
    // Records the call; the folders need no scan.
    void startResourceScan(const char* domain, bool forceRescan, bool unused) override;
    void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                         std::vector<std::string>& list) override;

    // (domain, forceRescan) of every startResourceScan, in order. Owned by the test's thread.
    std::vector<std::pair<std::string, bool>> fScans;

private:
    cFolderGlobals(std::shared_ptr<cTempDir> root);

    std::shared_ptr<cTempDir> fRoot;
};

// Makes getDravelGlobals() return the given object for the registration's life.
class cGlobalsRegistration
{
public:
    explicit cGlobalsRegistration(pDravelGlobals globals);
    ~cGlobalsRegistration();
    cGlobalsRegistration(const cGlobalsRegistration&) = delete;
    cGlobalsRegistration& operator=(const cGlobalsRegistration&) = delete;
};

} // namespace DravelTest
