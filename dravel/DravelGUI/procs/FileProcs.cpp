/*
 * Gives scripts the desktop's dialogs, the resource domains and the window's outgoing file drag. A
 * body reads its arguments from index 1 upward, hands them to one of three back ends (the chooser
 * slot, the globals' resource instance, the window's host) and pushes what the script gets back.
 * The chooser and the resource instance are looked up anew on each call and not kept here, so a
 * replaced one counts from the next proc on. Nothing is reachable from Lua until registerFileProcs
 * has tied the bodies to their names.
 */
#include "dravel/DravelGUI/procs/FileProcs.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "platform/common/LogUtils.h"
#include "platform/common/StringConversion.h"
#include "platform/kits/registered/Registered.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// Holds no state: each call builds its own dialog object and blocks until the user closes it, so
// one instance can serve call after call.
class cJuceFileChooser : public iFileChooser
{
public:
    std::string chooseFolder(const std::string& title, const std::string& initial) override
    {
        // fromUTF8 is needed because juce::String's plain char constructor expects ASCII. The two
        // flags ask for the native dialog and leave file packages closed.
        juce::FileChooser chooser(juce::String::fromUTF8(title.c_str()), location(initial), {}, true, false);
        return chooser.browseForDirectory() ? path(chooser) : std::string();
    }
    std::string chooseFile(const std::string& title, const std::string& initial, const std::string& patterns,
                           bool save) override
    {
        juce::FileChooser chooser(juce::String::fromUTF8(title.c_str()), location(initial),
                                  juce::String::fromUTF8(patterns.c_str()), true, false);
        // The true makes the save dialog warn before an existing file is chosen; the null means no
        // preview component in the open dialog.
        const bool chosen = save ? chooser.browseForFileToSave(true) : chooser.browseForFileToOpen(nullptr);
        return chosen ? path(chooser) : std::string();
    }

private:
    static juce::File location(const std::string& initial)
    {
        // An invalid File leaves the starting place to the dialog; going on with "" would pin it
        // to the working directory.
        if (initial.empty())
            return {};
        // getChildFile returns an absolute path unchanged, so "/data/a.wav" stays itself while
        // "a.wav" is looked up below the working directory.
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(initial.c_str()));
    }
    static std::string path(const juce::FileChooser& chooser)
    {
        // toStdString gives UTF-8, the encoding the titles and start paths came in with.
        return chooser.getResult().getFullPathName().toStdString();
    }
};

// The default until a test puts a double in its place (an empty value brings the default back).
QIM::cRegisteredSlot<std::shared_ptr<iFileChooser>> gChooser([]() -> std::shared_ptr<iFileChooser> {
    return std::make_shared<cJuceFileChooser>();
});

// Returned by value: the caller's copy keeps the chooser alive through a modal dialog even if
// setFileChooser swaps the slot meanwhile.
std::shared_ptr<iFileChooser> chooser()
{
    return gChooser.get();
}

// Turns a null instance into an exception, so callers can use the reference unchecked. The object
// stays the globals' property.
iIOResourceInstance& resources()
{
    iIOResourceInstance* instance = getDravelGlobals()->getResourceInstance();
    if (!instance)
        QIM_THROW(std::logic_error("the globals have no resource instance"));
    return *instance;
}

// The folder ends in a separator so that a script can append a file name directly: "/home/a"
// becomes "/home/a/", while "C:\" stays as it is.
void procChooseFolder(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string& title = procArgument(args, 1).asString();
    const std::string& initial = procArgument(args, 2).asString();
    std::string path = chooser()->chooseFolder(title, initial);
    // The empty test must come first: back() on an empty string is undefined, and a cancelled
    // dialog has to stay "" instead of turning into "/".
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    results.push_back(path);
}

void procChooseFile(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string& title = procArgument(args, 1).asString();
    const std::string& initial = procArgument(args, 2).asString();
    const std::string& patterns = procArgument(args, 3).asString();
    // Without a fourth argument the open dialog is shown.
    const bool save = hasProcArgument(args, 4) && args[4].asBoolean();
    std::string path = chooser()->chooseFile(title, initial, patterns, save);
    // Scripts get forward slashes only: "C:\a\b.wav" comes back as "C:/a/b.wav". A cancelled
    // dialog's "" passes through unchanged.
    std::replace(path.begin(), path.end(), '\\', '/');
    results.push_back(path);
}

// A failed check is the proc's result, never its error.
void procCheckPermissionsRecursive(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    // The arguments are read outside the try, so an exception raised here leaves the proc as an
    // error and is not reported as a check result.
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& path = procArgument(args, 2).asString();
    const bool flat = procArgument(args, 3).asBoolean();
    const bool checkOwner = procArgument(args, 4).asBoolean();
    const bool executable = procArgument(args, 5).asBoolean();
    try {
        // Success pushes nothing; a script tells it from a failure by the missing result.
        getDravelGlobals()->checkPermissionsRecursive(domain.c_str(), path.c_str(), flat, checkOwner, executable);
    } catch (const std::exception& e) {
        results.push_back(std::string("checkPermissionsRecursive: ") + e.what());
    } catch (...) {
        results.push_back("checkPermissionsRecursive error: Unknown error");
    }
}

void procOverrideSystemPath(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList&)
{
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& folder = procArgument(args, 2).asString();
    QIM::trace(QIM::INFO, "Overriding system domain \"%s\" with path \"%s\"", domain.c_str(), folder.c_str());
    // Static, so unlike "setDomainPath" this works without a resource instance.
    iIOResourceInstance::overrideSystemPath(domain, ConvertToWideString(folder));
}

void procIsFolder(cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& results)
{
    const std::string& domain = procArgument(args, 1).asString();
    const std::string& path = procArgument(args, 2).asString();
    std::error_code error;
    // The error_code overload answers false for a missing or unreadable path where the other one
    // would throw. A missing resource instance still throws.
    results.push_back(std::filesystem::is_directory(resources().getResourcePath(domain.c_str(), path.c_str()), error));
}

// Resolves every path before the host is touched, so a bad entry throws with no drag begun and no
// model value changed. The file table must be a list with the keys 1 to n, as the loop counts up
// to its size.
void procPerformExternalDragDropOfFiles(cLuaGGUIWindow& window, const LuaValueList& args, LuaValueList& results)
{
    const LuaValue& files = procArgument(args, 1);
    const size_t count = files.asTable().size();
    iIOResourceInstance& instance = resources();
    std::vector<std::wstring> paths;
    for (size_t i = 1; i <= count; ++i) {
        const LuaValue key(static_cast<double>(i));
        // A domain given as text applies to all files, a table is paired by index: {"a.wav",
        // "b.wav"} with {"user", "other"} takes a.wav from "user" and b.wav from "other".
        std::string domain = "user";
        if (hasProcArgument(args, 2))
            domain = args[2].type() == LUA_TTABLE ? args[2][key].asString() : args[2].asString();
        paths.push_back(instance.getResourcePath(domain.c_str(), files[key].asString().c_str()));
    }
    // Without a host the script gets false and "DragDropActive" keeps its value.
    PlugWrap::iHostGUI* host = window.hostGUI();
    if (!host) {
        results.push_back(false);
        return;
    }
    // The store outlives the window if the drag ends after it closed.
    const Model::pStore store = window.getStore();
    host->performExternalDragDropOfFiles(paths, false, [store] {
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "drag drop ended");
        store->setFloat(store->nameToId("DragDropActive"), 0.0f);
    });
    store->setFloat(store->nameToId("DragDropActive"), 1.0f);
    // True says that the host was asked, not that the files were dropped anywhere.
    results.push_back(true);
}

} // namespace

void setFileChooser(std::shared_ptr<iFileChooser> replacement)
{
    gChooser.set(std::move(replacement));
}

void registerFileProcs()
{
    registerProcProvider("chooseFolder", &procChooseFolder);
    registerProcProvider("chooseFile", &procChooseFile);
    registerProcProvider("checkPermissionsRecursive", &procCheckPermissionsRecursive);
    // An empty body: a script's call completes without an argument being read, a right changed or
    // a result pushed.
    registerProcProvider("setPermissionsRecursive", [](cLuaGGUIWindow&, const LuaValueList&, LuaValueList&) {});
    registerProcProvider("getDomainPath", [](cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& r) {
        // The null stands where a resource path would go, so the lookup rests on the domain alone.
        r.push_back(
            ConvertToByteString(resources().getResourcePath(procArgument(args, 1).asString().c_str(), nullptr)));
    });
    registerProcProvider("setDomainPath", [](cLuaGGUIWindow&, const LuaValueList& args, LuaValueList&) {
        const std::string& domain = procArgument(args, 1).asString();
        resources().setPath(domain, ConvertToWideString(procArgument(args, 2).asString()));
    });
    registerProcProvider("overrideSystemPath", &procOverrideSystemPath);
    registerProcProvider("getSystemPath", [](cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& r) {
        r.push_back(ConvertToByteString(iIOResourceInstance::getSystemPath(procArgument(args, 1).asString())));
    });
    registerProcProvider("getFreeDiskSpace", [](cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& r) {
        // Lua numbers are doubles here, which hold whole numbers exactly up to 2^53.
        r.push_back(static_cast<double>(resources().getFreeDiskSpace(procArgument(args, 1).asString().c_str())));
    });
    registerProcProvider("isFolder", &procIsFolder);
    registerProcProvider("isFolderEmpty", [](cLuaGGUIWindow&, const LuaValueList& args, LuaValueList& r) {
        const std::string& domain = procArgument(args, 1).asString();
        r.push_back(resources().isFolderEmpty(domain.c_str(), procArgument(args, 2).asString().c_str()));
    });
    registerProcProvider("performExternalDragDropOfFiles", &procPerformExternalDragDropOfFiles);
}
