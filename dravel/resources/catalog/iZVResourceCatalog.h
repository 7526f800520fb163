#pragma once
// Catalogs present a plain folder and a Quib archive through one interface: numbered entries with a name, a
// modification time, a physical location and a folder flag, opened as streams or, for folders and archives, as
// catalogs of their own. Names travel as arrays of 32-bit code points ended by 0; a catalog writes at most
// kMaxNameLength of them, so a name buffer holds at least 512 units. OpenCatalog and OpenFile never throw: any
// failure is null. Catalogs are not changed after they are made, so several threads may use one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class iIOResourceInstance;

class iZVResourceInputStream
{
public:
    virtual int64_t GetSize() = 0;
    virtual void Seek(int64_t position) = 0;
    virtual void Read(int64_t count, uint8_t* destination) = 0;
    virtual void ReadRandom(int64_t position, int64_t count, uint8_t* destination) = 0;
    // Writes the path of the file on disk (at most maxLength characters and the 0) and returns the offset in it
    // of the next sequential read.
    virtual int64_t GetPhysicalFileName(int maxLength, unsigned int* name) = 0;
    virtual ~iZVResourceInputStream() = default;
};

class iZVResourceCatalog
{
public:
    static constexpr int kMaxNameLength = 511;

    virtual int GetEntryCount() = 0;
    virtual void GetEntryName(int index, unsigned int* name) = 0;
    // Seconds since 1970 UTC, cut to 32 bits.
    virtual int32_t GetEntryModifiedTime(int index) = 0;
    // Where the entry's data begins in its file on disk; a folder catalog also writes that file's path.
    virtual int64_t GetEntryPhysicalOffset(int index, int maxLength, unsigned int* path) = 0;
    // Without regard to case; -1 when absent.
    virtual int FindEntry(const unsigned int* name) = 0;
    virtual bool IsEntryFolder(int index) = 0;
    // The caller owns what these return.
    virtual iZVResourceCatalog* OpenCatalog(int index) = 0;
    virtual iZVResourceInputStream* OpenFile(int index) = 0;
    virtual ~iZVResourceCatalog() = default;
};

// The handle of one entry of one catalog; keeps its catalog alive.
class cZVResourceFileSpec
{
public:
    cZVResourceFileSpec() = default;
    cZVResourceFileSpec(const std::shared_ptr<iZVResourceCatalog>& catalog, int entry);

    bool IsDefined() const { return static_cast<bool>(fCatalog); }
    // Never null: a failure throws xZVException "Could not open file (<name>)".
    iZVResourceInputStream* OpenFile() const;
    std::wstring GetName() const;
    std::shared_ptr<iZVResourceCatalog> GetCatalog() const { return fCatalog; }
    int GetEntry() const { return fEntry; }

private:
    std::shared_ptr<iZVResourceCatalog> fCatalog;
    int fEntry = -1;
};

// A stream over the plain file at path (no look into archives); the file's errors pass.
std::shared_ptr<iZVResourceInputStream> OpenFile(const std::wstring& path);
// Replaces out's content with every byte of the stream.
void ReadEntireResourceStream(iZVResourceInputStream* stream, std::vector<uint8_t>& out);
std::string ReadEntireResourceStreamAsString(iZVResourceInputStream* stream);
// The catalog of the domain's folder, or of the archive file the domain names; empty when its path does not
// exist.
std::shared_ptr<iZVResourceCatalog> openResourceCatalog(iIOResourceInstance* instance, const std::string& domain);
