#pragma once
// The three back-end setups that every back end must behave alike in: the in-memory reference, the SQLite
// store, and the write-behind buffer in front of the SQLite store.

#include "dravel/resources/backends/iIOBackend.h"
#include "tests/support/MemoryBackend.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace DravelTest {

inline std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Deterministic content whose bytes differ from their neighbours, so misplaced pieces show.
inline std::vector<uint8_t> patternBytes(size_t size, unsigned seed = 1)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

struct cReferenceSetup
{
    static std::shared_ptr<iIOBackend> make(const cTempDir&) { return std::make_shared<cMemoryBackend>(); }
};

struct cSQLiteSetup
{
    static std::shared_ptr<iIOBackend> make(const cTempDir& dir)
    {
        return createSQLiteBackend((dir / "store.db").c_str());
    }
};

struct cBufferedSQLiteSetup
{
    static std::shared_ptr<iIOBackend> make(const cTempDir& dir)
    {
        return createBufferedBackend(cSQLiteSetup::make(dir), 1048576);
    }
};

} // namespace DravelTest
