#pragma once
// Small operating-system services: byte blobs in the user's or the machine's preferences (the account
// credentials live there), the date text of log-file names, the time zone's name, a file-name extension test,
// bringing the application to the front, and functions whose work belongs to other platforms.

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace QIM {

enum class ePreferencesUser
{
    kCurrentUser,
    kAllUsers,
};

// Stores the bytes under the key; empty data removes the key. Failures throw xZVException: "Cannot create CF
// data object" (no memory for the value) or "Cannot synchronize / flush preference data" (nothing stored). The
// all-users store is writable by root only.
void WriteToPreferencesFile(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                            const std::vector<unsigned char>& data);
// A missing (or, in the all-users store, unreadable) value gives empty data; a value that is not a data value
// throws xZVException "CF type is not data type" and leaves data as it was.
void ReadFromPreferencesFile(const std::string& applicationId, const std::string& key, ePreferencesUser user,
                             std::vector<unsigned char>& data);

// The local time as "%Y-%m-%d - %H-%M-%S"; 0 means now.
std::string getTimeZoneString();
// True when the text after the last "." equals extension, ASCII case ignored.
bool hasExtension(const char* fileName, const char* extension);
// Empty on this platform.
std::string getBrowserVersion();

// Long-path prefixes exist only on another platform: these leave the path unchanged.
void handleWindowsLongUnicodePaths(boost::filesystem::path& path, bool, bool, bool);
void handleWindowsLongUnicodePaths(std::wstring& path, bool, bool, bool);
void trimWindowsLongUnicodePathPrefix(boost::filesystem::path& path);

// Brings the application's top-level window to the front. Implemented by the application shell, which registers
// it at start-up and unregisters it (with nullptr) before it goes away.
class iAppActivator
{
public:
    virtual ~iAppActivator() = default;
    virtual void activateApp() = 0;
};
void setAppActivator(std::shared_ptr<iAppActivator> activator);

} // namespace QIM

std::string getDateString(time_t time);

// Asks the registered activator to raise the window; does nothing while none is registered.
void ForcefullyActivateApp();
// There is no Dock here: does nothing.
void setDockIconVisible(bool visible);
// Folder icons have no meaning here: changes nothing and returns false.
bool setFolderIconI(const wchar_t* folder, int folderLength, const wchar_t* image, int imageLength);
