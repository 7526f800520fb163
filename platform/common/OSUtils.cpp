/*
 * Answers small questions about the host, such as its time zone and the local date, and passes
 * requests to raise the application to the activator held in one shared slot; several functions
 * are plain stubs.
 */
#include "platform/common/OSUtils.h"

#include "platform/common/StringConversion.h"
#include "platform/kits/registered/Registered.h"

#include <cstring>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace QIM {

namespace {

cRegistered<iAppActivator> gActivator;

} // namespace

std::string getTimeZoneString()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (!zone)
        return {};
    icu::UnicodeString id;
    zone->getID(id);
    icu::UnicodeString unknown;
    icu::TimeZone::getUnknown().getID(unknown);
    // ICU gives a host zone it cannot identify a reserved ID; that case and an empty ID both
    // become empty text.
    if (id.isEmpty() || id == unknown)
        return {};
    std::string name;
    id.toUTF8String(name);
    return name;
}

bool hasExtension(const char* fileName, const char* extension)
{
    // Only the text after the last dot counts, and extension comes without its dot: "a.tar.gz"
    // matches "gz" but not "tar.gz".
    const char* dot = std::strrchr(fileName, '.');
    return dot && CompareByteStringsNoCase(dot + 1, extension) == 0;
}

std::string getBrowserVersion()
{
    return {};
}

void handleWindowsLongUnicodePaths(boost::filesystem::path&, bool, bool, bool) {}

void handleWindowsLongUnicodePaths(std::wstring&, bool, bool, bool) {}

void trimWindowsLongUnicodePathPrefix(boost::filesystem::path&) {}

void setAppActivator(std::shared_ptr<iAppActivator> activator)
{
    gActivator.set(std::move(activator));
}

} // namespace QIM

std::string getDateString(time_t time)
{
    if (time == 0)
        time = std::time(nullptr);
    std::tm local{};
    char buffer[512] = {};
    if (localtime_r(&time, &local))
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d - %H-%M-%S", &local);
    return buffer;
}

void ForcefullyActivateApp()
{
    // The local pointer keeps the activator alive during the call, even if setAppActivator
    // replaces it meanwhile.
    if (std::shared_ptr<QIM::iAppActivator> activator = QIM::gActivator.get())
        activator->activateApp();
}

void setDockIconVisible(bool) {}

bool setFolderIconI(const wchar_t*, int, const wchar_t*, int)
{
    return false;
}
