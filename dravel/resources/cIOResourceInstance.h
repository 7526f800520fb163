#pragma once
// The one implementation of the resource instance. Resolves domain texts ([product "/"] [flag] name) to folders
// through the override stage (data folders shipped in an application bundle), the redirect stage ("config.txt"
// in the product's "app" folder) and the standard rules, and caches each text's folder for its life.
// Safe to use from any thread: the cache, the ignore lists and the user folder are guarded by one shared lock,
// and a cached resolution takes it only for reading.

#include "dravel/resources/iIOResourceInstance.h"

#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>

class cIOResourceInstance : public iIOResourceInstance
{
public:
    std::wstring getResourcePath(const char* iDomain, const char* iResourceSpec) override;
    void setPath(const std::string& iDomain, const std::wstring& folder) override;
    const char* getBinaryName() override;
    bool resourceExists(const char* iDomain, const char* iResourceSpec) override;
    bool isResourceLocked(const char* iDomain, const char* iResourceSpec) override;
    pResourceLock lockResource(const char* iDomain, const char* iResourceSpec, int timeout) override;
    uint64_t getResourceSize(const char* iDomain, const char* iResourceSpec) override;
    std::string getResourceModifiedTime(const char* iDomain, const char* iResourceSpec) override;
    bool existsResourceFolder(const char* iDomain, const char* iResourceSpec) override;
    void loadTextFile(const char* iDomain, const char* iResourceSpec, std::vector<char>& out) override;
    void saveFile(const char* iDomain, const char* iResourceSpec, const char* data, int size, bool append) override;
    void checkPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool checkOwner,
                                   bool executable) override;
    void setPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool executable) override;
    void copyFile(const char* iSourceDomain, const char* iSourceResourceSpec, const char* iDestinationDomain,
                  const char* iDestinationResourceSpec, bool recursiveOnFailure) override;
    bool moveRenameFile(const char* iSourceDomain, const char* iSourceResourceSpec, const char* iDestinationDomain,
                        const char* iDestinationResourceSpec, bool noThrow) override;
    void extractFile(const char* iSourceDomain, const char* iSourceResourceSpec, const char* iDestinationDomain,
                     const char* iDestinationResourceSpec) override;
    bool execute(const char* kind, const char* iDomain, const char* iResourceSpec, const char* arguments, bool asRoot,
                 const char* executableName) override;
    void restartAsAdmin(const char* extra) override;
    void setAsExecutable(const char* iDomain, const char* iResourceSpec) override;
    int64_t getFreeDiskSpace(const char* path) override;
    void createFolder(const char* iDomain, const char* iResourceSpec, bool parentOnly) override;
    bool isFolderEmpty(const char* iDomain, const char* iResourceSpec) override;
    // The reference escapes the lock: callers that change the list race with the redirect stage; the scanner
    // reads through ignoreResourcesOf instead.
    std::vector<std::wstring>& getIgnoreResources(const char* iDomain) override;

    // Checks one entry's owner (with checkOwner) and mode bits; throws at the first failure.
    static void checkPermissionsOf(const boost::filesystem::path& path, bool checkOwner, bool executable);

    // The cached resolution of a domain text; the product prefix ends at the first "/".
    std::wstring getPath(const std::string& iDomain);
    // Resolves a domain name (optional flag word, no product prefix) of a product (empty: the running one).
    std::wstring getPath(const std::wstring& product, const std::string& iDomain);
    // The per-user folder of the product below folder (which ends with "/").
    std::wstring getUserPath(const std::wstring& folder, const std::wstring& product);
    // Copies a file or a folder tree, overwriting.
    static void copyRecursive(const boost::filesystem::path& srcPath, const boost::filesystem::path& dstPath);

    // A copy of the names to ignore in the domain name, as the redirect rows gave them.
    std::vector<std::wstring> ignoreResourcesOf(const std::string& name) const;

private:
    // The redirect stage; true when a row redirected the name (folder then holds the result).
    bool redirect(const std::wstring& productArgument, const std::wstring& product, const std::string& name,
                  std::wstring& folder);

    mutable std::shared_mutex fLock;
    // The folder of a cached domain text followed by path, in one allocation; false when the text is not cached.
    bool cachedResourcePath(std::string_view domain, const std::wstring& path, std::wstring& out) const;

    std::map<std::string, std::wstring, std::less<>> fDomainPaths;     // guarded by fLock
    std::map<std::string, std::vector<std::wstring>> fIgnoreResources; // guarded by fLock
    std::wstring fUserFolder;                                          // guarded by fLock
};

// True when the path's ".." steps never climb above the folder it is joined to and it does not start at the
// root; "a/../b" stays inside.
bool pathStaysInside(const std::wstring& path);

// The subfolder of a domain in a product's application folder ("app" -> "App").
const std::map<std::string, std::string>& kApplicationFolders();
