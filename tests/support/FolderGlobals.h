#pragma once
// Test double of the framework globals: every resource domain but "raw" is one folder below a fresh temporary
// folder, "app" is <temp>/app and so on, and a path that would leave that folder is refused with an exception;
// "raw" takes complete paths. Flat names are looked up anywhere below the domain folder. Tests register it
// with cGlobalsRegistration so that getDravelGlobals() hands it out.

#include "dravel/lua/abcDravelGlobals.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <map>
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

    // The double registers no back ends (registering one throws); a domain has the one a test put into
    // fDomainBackends.
    void addSQLiteDomain(const char* domain, const char* databasePath) override;
    void addWriteBufferToDomain(const char* domain) override;
    std::shared_ptr<iIOBackend> getDomainBackend(const char* domain) override;

    std::vector<uint8_t>& getRawResource(const char* domain, const char* path, bool flat, std::vector<uint8_t>& out,
                                         bool unused) override;
    std::string& getTextResource(const char* domain, const char* path, bool flat, std::string& out,
                                 bool unused) override;
    bool resourceExists(const char* domain, const char* path, bool flat) override;
    // No lock is ever taken or held.
    pResourceLock lockResource(const char* domain, const char* path, bool flat, int timeout) override;
    bool isResourceLocked(const char* domain, const char* path, bool flat) override;
    void saveTextResource(const char* domain, const char* path, bool flat, const std::string& text,
                          bool append) override;
    void saveRawResource(const char* domain, const char* path, bool flat, const char* data, uint32_t size,
                         bool append) override;
    std::string getFullPath(const char* domain, const char* path, bool flat) override;
    void removeResource(const char* domain, const char* path, bool flat) override;
    // Permissions are neither checked nor set.
    void checkPermissionsRecursive(const char* domain, const char* path, bool flat, bool checkOwner,
                                   bool executable) override;
    void setPermissionsRecursive(const char* domain, const char* path, bool flat, bool executable) override;
    int64_t getResourceSize(const char* domain, const char* path, bool flat) override;
    std::string getResourceModifiedTime(const char* domain, const char* path, bool flat) override;
    std::string getResourceHash(const char* domain, const char* path, bool flat) override;
    // Starts nothing and says so.
    bool execute(const char* kind, const char* domain, const char* path, bool flat, const char* arguments, bool asRoot,
                 const char* executableName) override;
    void copyResource(const char* destinationDomain, const char* destinationPath, const char* sourceDomain,
                      const char* sourcePath, bool keepExisting, bool flat) override;
    // A stream over a copy of the file's bytes taken when it is opened.
    pResourceInputStream openResource(const char* domain, const char* path, bool flat) override;
    // Records the call; the folders need no scan.
    void startResourceScan(const char* domain, bool forceRescan, bool unused) override;
    void getFlatFileList(const char* domain, const char* extensions, bool flat, bool forceRescan, bool unused,
                         std::vector<std::string>& list) override;

    // Empty list, no resource instance, no HTTP state; the start date is fixed.
    const tLuaInitFiles& getLuaInitFiles() override { return fLuaInitFiles; }
    iIOResourceInstance* getResourceInstance() override { return nullptr; }
    const std::string& getStartDate() override { return fStartDate; }
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return {}; }
    // What a test stored in fKitPieces; null for any other pair, as the real globals before the kit-piece scan.
    std::shared_ptr<iMultiSample> getKitPieceInfo(int kitPiece, int strokeType) override
    {
        const auto found = fKitPieces.find({kitPiece, strokeType});
        return found == fKitPieces.end() ? nullptr : found->second;
    }
    // What a test put into fSampleManager; null by default, as the real globals before the kit-piece scan.
    std::shared_ptr<iAESampleManager> getSampleManager() override { return fSampleManager; }

    // (domain, forceRescan) of every startResourceScan, in order. Owned by the test's thread.
    std::vector<std::pair<std::string, bool>> fScans;
    // (kit piece, stroke type) -> multisample; filled by the test before it makes the blocks that read it.
    std::map<std::pair<int, int>, std::shared_ptr<iMultiSample>> fKitPieces;
    // Set by the test before it makes the blocks that read samples by name.
    std::shared_ptr<iAESampleManager> fSampleManager;
    // Domain -> back end; filled by the test before the blocks that stream resources ask.
    std::map<std::string, std::shared_ptr<iIOBackend>> fDomainBackends;

private:
    cFolderGlobals(std::shared_ptr<cTempDir> root);

    std::shared_ptr<cTempDir> fRoot;
    tLuaInitFiles fLuaInitFiles;
    std::string fStartDate = "2000-01-01 - 00-00-00";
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
