#pragma once
// The resource instance: names every file by a resource domain and a path inside it and turns that name into a
// file-system path. The log initializer makes the process's one instance; the framework globals share it with
// everyone who works with resource files. Also here: the system domains (the fixed folders of the operating
// system, with per-process overrides) and the resource text of error messages.

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class iIOResourceInstance
{
public:
    virtual ~iIOResourceInstance() = default;

    // The full path: the domain's folder followed by the path (null: the folder alone). "raw" and the empty
    // domain return the path itself; every other domain refuses a path that would leave its folder.
    virtual std::wstring getResourcePath(const char* iDomain, const char* iResourceSpec) = 0;
    // Later resolutions of exactly this domain text return folder unchanged.
    virtual void setPath(const std::string& iDomain, const std::wstring& folder) = 0;
    // The file name of the running application bundle (outside a bundle, of the executable).
    virtual const char* getBinaryName() = 0;
    // Whether anything (file, folder, other) is at the resource's path.
    virtual bool resourceExists(const char* iDomain, const char* iResourceSpec) = 0;
    // Appends the file's bytes and one NUL to out.
    virtual void loadTextFile(const char* iDomain, const char* iResourceSpec, std::vector<char>& out) = 0;

    // Makes folder the override of a system domain when anything exists there; stored exactly as given.
    static void overrideSystemPath(const std::string& domain, const std::wstring& folder);
    // The override of the system domain, else its computed folder (ending with "/").
    static std::wstring getSystemPath(const std::string& domain);
    // Test-only: forgets every override, so that one test executable can try several.
    static void clearSystemPathOverridesForTest();

private:
    // Written at start-up and by scripts while worker threads resolve domains.
    static std::shared_mutex sSystemPathOverridesLock;
    static std::unordered_map<std::string, std::wstring> sSystemPathOverrides; // guarded by the lock above
};

using pIOResourceInstance = std::shared_ptr<iIOResourceInstance>;

// The computed folder of a system domain, ignoring overrides.
std::wstring getSystemPathI(const std::string& domain);

// domain + ":" + path for error messages, "NULL" for a missing part.
std::string resourceAsString(const char* iDomain, const char* iResourceSpec);

std::shared_ptr<iIOResourceInstance> createIOResourceInstance();
