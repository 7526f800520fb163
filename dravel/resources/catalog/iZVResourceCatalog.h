#pragma once
// A numbered list of entries (a folder, or a Quib archive) that can be looked up by name and opened as a stream
// or, for a folder entry, as a catalog of its own. Names travel as 0-ended arrays of code points; a catalog
// writes at most 511 characters and the 0, so name buffers hold at least 512 units. Catalogs never change after
// they are made and may be used from several threads.

#include <cstdint>

class iZVResourceInputStream
{
public:
    virtual int64_t GetSize() = 0;
    virtual void Seek(int64_t position) = 0;
    virtual void Read(int64_t count, uint8_t* destination) = 0;
    virtual void ReadRandom(int64_t position, int64_t count, uint8_t* destination) = 0;
    // Writes the path of the file on disk holding the bytes; returns the offset of the next sequential read in it.
    virtual int64_t GetPhysicalFileName(int maxLength, unsigned int* name) = 0;
    virtual ~iZVResourceInputStream() = default;
};

class iZVResourceCatalog
{
public:
    virtual int GetEntryCount() = 0;
    virtual void GetEntryName(int index, unsigned int* name) = 0;
    // Seconds since 1970 UTC, cut to 32 bits.
    virtual int32_t GetEntryModifiedTime(int index) = 0;
    // Where the entry's data begins in the file on disk; a folder catalog also writes that file's full path.
    virtual int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) = 0;
    // Without regard to case; -1 when absent.
    virtual int FindEntry(const unsigned int* name) = 0;
    virtual bool IsEntryFolder(int index) = 0;
    // The caller owns the result; null when the entry cannot be opened. Never throws.
    virtual iZVResourceCatalog* OpenCatalog(int index) = 0;
    virtual iZVResourceInputStream* OpenFile(int index) = 0;
    virtual ~iZVResourceCatalog() = default;
};
