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
    void loadTextFile(const char* iDomain, const char* iResourceSpec, std::vector<char>& out) override;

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

// The subfolder of a domain in a product's application folder ("app" -> "App").
const std::map<std::string, std::string>& kApplicationFolders();
