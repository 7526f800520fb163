#include "dravel/DravelGUI/procs/SharedMemoryBlocks.h"

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "dravel/DravelGUI/procs/ActingUser.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "dravel/lua/iDravelGlobals.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/Diluculum/LuaState.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace {

const char kBlockLockDomain[] = "Nimbrel/app";
const int kBlockSize = 20000;
const size_t kBlockNameMax = 255;

// The user a block made here belongs to: the one the root helper copy acts for, else the process's own.
uid_t blockOwner()
{
    QIM::cPrivateFolder place;
    std::string failure;
    if (geteuid() == 0 && privateFolderOfActingUser("", place, failure))
        return place.owner;
    return geteuid();
}

// Makes the block when missing, private to its user; an existing block is left as it is. Failures are left to
// the open that follows, which reports them.
void createPrivately(const std::string& name)
{
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The umask may have taken bits away; it never adds any.
    fchmod(fd, 0600);
    const uid_t owner = blockOwner();
    if (owner != geteuid() && fchown(fd, owner, static_cast<gid_t>(-1)) != 0)
        QIM::trace(QIM::ERROR, "shared memory %s not handed to uid %u", name.c_str(), static_cast<unsigned>(owner));
    close(fd);
}

} // namespace

bool isSharedMemoryName(const std::string& name)
{
    return !name.empty() && name.size() <= kBlockNameMax && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != "." && name != "..";
}

void checkSharedMemoryName(const std::string& name)
{
    if (!isSharedMemoryName(name))
        QIM_THROW(std::runtime_error("invalid shared memory name: " + name));
}

std::string sharedMemoryText(const char* data, size_t size)
{
    return std::string(data, strnlen(data, size));
}

cSharedMemoryData::cSharedMemoryData(const char* name, int size) : fName(name)
{
    QIM::cScopeTrace scope(gLogUtilsTraceVerbose, QIM::DEBUG);
    scope("%s", "cSharedMemoryData::cSharedMemoryData(const char *, int)");
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "cSharedMemoryData: new %s, %d", name, size);
    checkSharedMemoryName(fName);
    createPrivately(fName);
    open(size >= 1);
}

void cSharedMemoryData::open(bool writable)
{
    fSharedMemoryObject = std::make_shared<bip::shared_memory_object>(bip::open_only, fName.c_str(),
                                                                      writable ? bip::read_write : bip::read_only);
    fWritable = writable;
}

char* cSharedMemoryData::getData(int size)
{
    if (size > 0 && !fWritable) {
        // A read-only mapping must not be written through: the block is mapped anew for writing.
        fMappedRegion.reset();
        open(true);
    }
    if (fMappedRegion)
        return static_cast<char*>(fMappedRegion->get_address());
    bip::offset_t current = 0;
    fSharedMemoryObject->get_size(current);
    if (size <= 0 && current <= 0)
        return nullptr;
    if (gLogUtilsTraceVerbose)
        QIM::trace(QIM::DEBUG, "cSharedMemoryData: getData name: %s, size: %d, iSize %d", fName.c_str(),
                   static_cast<int>(current), size);
    if (current < size)
        fSharedMemoryObject->truncate(size);
    fMappedRegion =
        std::make_shared<bip::mapped_region>(*fSharedMemoryObject, size > 0 ? bip::read_write : bip::read_only);
    char* data = static_cast<char*>(fMappedRegion->get_address());
    if (size > 0 && current == 0)
        data[0] = 0;
    return data;
}

size_t cSharedMemoryData::mappedSize() const
{
    return fMappedRegion ? fMappedRegion->get_size() : 0;
}

cSharedMemoryData& cSharedMemoryTable::entry(const std::string& name, int size)
{
    auto found = fSharedMemoryBlocks.find(name);
    if (found == fSharedMemoryBlocks.end()) {
        found = fSharedMemoryBlocks.emplace(name, std::make_unique<cSharedMemoryData>(name.c_str(), size)).first;
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "Created shared memory: %s", name.c_str());
    }
    return *found->second;
}

void cSharedMemoryTable::removeSessionBlocks(const Model::pStore& store)
{
    std::string sessionText;
    const int id = store->nameToId("SessionUUID");
    if (id != -1)
        store->getString(id, sessionText);
    // Every name holds the empty text: without a session nothing is the window's alone.
    if (sessionText.empty())
        return;
    for (const auto& entry : fSharedMemoryBlocks) {
        if (entry.first.find(sessionText) == std::string::npos)
            continue;
        if (gLogUtilsTraceVerbose)
            QIM::trace(QIM::DEBUG, "removing shared memory: %s", entry.first.c_str());
        bip::shared_memory_object::remove(entry.first.c_str());
    }
}

void cSharedMemoryTable::closeAll()
{
    fSharedMemoryBlocks.clear();
}

char* getSharedMemoryData(cLuaGGUIWindow& window, const char* name, int size, size_t* mappedSize)
{
    cSharedMemoryData& block = cGUIProcsState::of(window).sharedMemory().entry(name, size);
    char* data = block.getData(size);
    if (mappedSize)
        *mappedSize = block.mappedSize();
    return data;
}

namespace {

// Finds the global function by its dotted name field by field and calls it with the block's text: the text is
// an argument, never a part of code.
const char kCallByName[] = R"lua(local text, name = ...
local f = _G
for i = 3, select("#", ...) do
    if type(f) ~= "table" then
        f = nil
        break
    end
    f = f[(select(i, ...))]
end
if type(f) ~= "function" then
    error("attempt to call global '" .. name .. "' (a " .. type(f) .. " value)", 0)
end
return f(text)
)lua";

Diluculum::LuaValueList callGlobalFunction(cLuaGGUIWindow& window, const std::string& name, const std::string& text)
{
    Diluculum::LuaValueList args{Diluculum::LuaValue(text), Diluculum::LuaValue(name)};
    for (size_t start = 0;;) {
        const size_t dot = name.find('.', start);
        args.emplace_back(name.substr(start, dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    iLuaWithModel& lua = *window.getLua();
    Diluculum::LuaState& state = lua.getLuaState();
    std::optional<cGuardedCall> guarded;
    if (cNotificationGuard* guard = lua.getNotificationGuard())
        guarded.emplace(*guard);
    try {
        const int chunk = state.loadChunk(kCallByName, "setSharedMemory");
        struct cRelease
        {
            Diluculum::LuaState& state;
            int chunk;
            ~cRelease() { state.releaseChunk(chunk); }
        } release{state, chunk};
        return state.callChunk(chunk, args, "luaErrorFunc");
    } catch (const std::exception& e) {
        const std::string error = e.what();
        QIM::trace(QIM::ERROR, "Lua doString exception: %s", error.c_str());
        QIM_THROW(std::runtime_error("Lua doString exception: " + error));
    }
}

std::string blockName(const Diluculum::LuaValueList& args, size_t k)
{
    std::string name = procArgument(args, k).asString();
    checkSharedMemoryName(name);
    return name;
}

void readBlock(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results, int size)
{
    const std::string name = blockName(args, 1);
    const pResourceLock lock = getDravelGlobals()->lockResource(kBlockLockDomain, name.c_str(), false, 0);
    if (!lock)
        return;
    size_t mapped = 0;
    if (const char* data = getSharedMemoryData(window, name.c_str(), size, &mapped))
        results.push_back(Diluculum::LuaValue(sharedMemoryText(data, mapped)));
}

void procGetOrCreateSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                                 Diluculum::LuaValueList& results)
{
    readBlock(window, args, results, kBlockSize);
}

void procGetSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    readBlock(window, args, results, 0);
}

void procSetSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const std::string name = blockName(args, 2);
    const std::string function = procArgument(args, 3).asString();
    // Writers wait for the lock and go on without it when it cannot be had.
    const pResourceLock lock = getDravelGlobals()->lockResource(kBlockLockDomain, name.c_str(), false, -1);
    size_t mapped = 0;
    char* data = getSharedMemoryData(window, name.c_str(), kBlockSize, &mapped);
    const Diluculum::LuaValueList returned = callGlobalFunction(window, function, sharedMemoryText(data, mapped));
    if (returned.empty())
        return;
    const std::string& text = returned[0].asString();
    const size_t limit = std::min(mapped, static_cast<size_t>(kBlockSize));
    if (text.size() >= static_cast<size_t>(kBlockSize) || text.size() >= limit)
        return;
    const size_t length = strnlen(text.data(), text.size());
    std::memcpy(data, text.data(), length);
    std::memset(data + length, 0, limit - length);
    results.push_back(Diluculum::LuaValue(true));
}

void procClearSharedMemory(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const std::string name = blockName(args, 1);
    const pResourceLock lock = getDravelGlobals()->lockResource(kBlockLockDomain, name.c_str(), false, -1);
    size_t mapped = 0;
    char* data = getSharedMemoryData(window, name.c_str(), kBlockSize, &mapped);
    std::memset(data, 0, std::min(mapped, static_cast<size_t>(kBlockSize)));
}

} // namespace

void registerSharedMemoryProcs()
{
    registerProcProvider("getOrCreateSharedMemory", procGetOrCreateSharedMemory);
    registerProcProvider("getSharedMemory", procGetSharedMemory);
    registerProcProvider("setSharedMemory", procSetSharedMemory);
    registerProcProvider("clearSharedMemory", procClearSharedMemory);
}
