#pragma once
// The resource instance: names every file by a resource domain and a path inside it and turns that name into a
// file-system path. The log initializer makes the process's one instance; the framework globals share it with
// everyone who works with resource files. Also here: the system domains (the fixed folders of the operating
// system, with per-process overrides) and the resource text of error messages.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class cResourceLock;
// Holds the lock on one resource until the last copy is released.
using pResourceLock = std::shared_ptr<cResourceLock>;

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
    // Whether another process holds the resource's lock; leaves a free resource free.
    virtual bool isResourceLocked(const char* iDomain, const char* iResourceSpec) = 0;
    // The lock on (domain, path) against other processes; empty when it was not taken within timeout ms.
    virtual pResourceLock lockResource(const char* iDomain, const char* iResourceSpec, int timeout) = 0;

    // File operations: each resolves its domain and path through getResourcePath and works on the real file
    // system; failures are exceptions naming the resource.
    virtual uint64_t getResourceSize(const char* iDomain, const char* iResourceSpec) = 0;
    // Local time "%Y-%m-%d - %H-%M-%S".
    virtual std::string getResourceModifiedTime(const char* iDomain, const char* iResourceSpec) = 0;
    virtual bool existsResourceFolder(const char* iDomain, const char* iResourceSpec) = 0;
    // Appends the file's bytes and one NUL to out.
    virtual void loadTextFile(const char* iDomain, const char* iResourceSpec, std::vector<char>& out) = 0;
    // Atomic replace, or an append when append is true and the file exists.
    virtual void saveFile(const char* iDomain, const char* iResourceSpec, const char* data, int size, bool append) = 0;
    // Folders and executables need mode 755, other files 644; with checkOwner also the process's user and group.
    virtual void checkPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool checkOwner,
                                           bool executable) = 0;
    // Sets nothing on this platform.
    virtual void setPermissionsRecursive(const char* iDomain, const char* iResourceSpec, bool executable) = 0;
    // A copy to a new name; recursiveOnFailure falls back to an overwriting recursive copy.
    virtual void copyFile(const char* iSourceDomain, const char* iSourceResourceSpec, const char* iDestinationDomain,
                          const char* iDestinationResourceSpec, bool recursiveOnFailure) = 0;
    // A rename; null destination domain and path delete the source. noThrow turns failures into false.
    virtual bool moveRenameFile(const char* iSourceDomain, const char* iSourceResourceSpec,
                                const char* iDestinationDomain, const char* iDestinationResourceSpec, bool noThrow) = 0;
    // Unpacks a zip archive into the destination folder.
    virtual void extractFile(const char* iSourceDomain, const char* iSourceResourceSpec, const char* iDestinationDomain,
                             const char* iDestinationResourceSpec) = 0;

    // Programs and system services. kind: "showfile" (the file's folder), "web" (path is the address), "file"
    // (open with its application), "exe" or "exe_bg" (start the program; asRoot through the elevator, after the
    // signature check). A ".zip" path is unpacked into its folder first and the unpacked item started. False when
    // the start failed or the administrator's authorisation was refused.
    virtual bool execute(const char* kind, const char* iDomain, const char* iResourceSpec, const char* arguments,
                         bool asRoot, const char* executableName) = 0;
    // Starts this program's executable again as root with "admin" (+ " " + extra) as its one argument.
    virtual void restartAsAdmin(const char* extra) = 0;
    // Mode 0755; throws on failure.
    virtual void setAsExecutable(const char* iDomain, const char* iResourceSpec) = 0;
    // Bytes available to unprivileged users on the path's file system; -1 on failure.
    virtual int64_t getFreeDiskSpace(const char* path) = 0;

    virtual void createFolder(const char* iDomain, const char* iResourceSpec, bool parentOnly) = 0;
    // True for a folder without entries and for an empty file.
    virtual bool isFolderEmpty(const char* iDomain, const char* iResourceSpec) = 0;
    // The names scans of the domain skip; the reference stays valid for the instance's life.
    virtual std::vector<std::wstring>& getIgnoreResources(const char* iDomain) = 0;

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
