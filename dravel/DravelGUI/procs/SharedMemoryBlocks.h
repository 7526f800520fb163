#pragma once
// Named shared memory blocks through which scripts of different copies of the application (the main copy and its
// root helper copy) exchange small texts: one window's table of the blocks it opened, the procs that read, rewrite
// and clear a block under its inter-process lock, and the entry point the saved-waveform procs share.
//
// Blocks are POSIX shared memory objects (/dev/shm), private to the user (0600; a block root makes is handed to
// the user it acts for). A block's text ends at its first NUL or at the end of its mapping.

#include "platform/common/model/ModelStore.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

class cLuaGGUIWindow;

// Whether the name is 1 to 255 bytes without "/" or NUL, and neither "." nor "..": one plain object name.
bool isSharedMemoryName(const std::string& name);
// Throws std::runtime_error "invalid shared memory name: " + name unless isSharedMemoryName.
void checkSharedMemoryName(const std::string& name);

// The text at data: up to its first NUL, never past size bytes.
std::string sharedMemoryText(const char* data, size_t size);

// One window's handle on one block: opened at construction (made, empty, when missing), mapped by the first
// getData that finds or gives it content. Destroying it unmaps and closes; the block stays in the system.
class cSharedMemoryData
{
public:
    // Throws the inter-process library's exception when the block can be neither opened nor made.
    cSharedMemoryData(const char* name, int size);
    cSharedMemoryData(const cSharedMemoryData&) = delete;
    cSharedMemoryData& operator=(const cSharedMemoryData&) = delete;

    // The block's mapping, grown to size bytes first when size is larger; null when size <= 0 and the block is
    // empty. A block opened for reading (size <= 0) is opened again for writing when a positive size is asked.
    char* getData(int size);
    // Bytes mapped; 0 before the first mapping.
    size_t mappedSize() const;

private:
    void open(bool writable);

    std::string fName;
    bool fWritable = false;
    std::shared_ptr<boost::interprocess::shared_memory_object> fSharedMemoryObject;
    std::shared_ptr<boost::interprocess::mapped_region> fMappedRegion;
};

// One window's blocks by name. Message thread only: every proc that uses it runs there.
class cSharedMemoryTable
{
public:
    cSharedMemoryData& entry(const std::string& name, int size);
    // Unlinks every block of the table whose name holds the store's "SessionUUID" text; nothing when that text is
    // empty or missing.
    void removeSessionBlocks(const Model::pStore& store);
    void closeAll();

private:
    std::map<std::string, std::unique_ptr<cSharedMemoryData>> fSharedMemoryBlocks;
};

// The window's block of that name (an entry made on first use) mapped with getData(size); null when nothing is
// mapped. mappedSize, when given, receives the mapping's byte count.
char* getSharedMemoryData(cLuaGGUIWindow& window, const char* name, int size, size_t* mappedSize = nullptr);

// Registers "getOrCreateSharedMemory", "getSharedMemory", "setSharedMemory" and "clearSharedMemory".
void registerSharedMemoryProcs();
