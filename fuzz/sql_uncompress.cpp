// uncompress() of SQL on arbitrary bytes: it must give NULL or a blob, and whatever it gives back must survive
// a round trip through compress().

#include "dravel/lua/SQLAccess.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

namespace {

struct cSqlUncompressHarness
{
    cSqlUncompressHarness()
    {
        QIM::SQL::loadDatabaseExtensions();
        sqlite3_open(":memory:", &db);
        sqlite3_prepare_v2(db, "select uncompress(?1)", -1, &uncompress, nullptr);
        sqlite3_prepare_v2(db, "select uncompress(compress(?1))", -1, &roundTrip, nullptr);
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* uncompress = nullptr;
    sqlite3_stmt* roundTrip = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cSqlUncompressHarness h;
    sqlite3_bind_blob(h.uncompress, 1, size ? data : reinterpret_cast<const uint8_t*>(""), size, SQLITE_STATIC);
    if (sqlite3_step(h.uncompress) != SQLITE_ROW)
        std::abort();
    if (sqlite3_column_type(h.uncompress, 0) == SQLITE_BLOB) {
        const void* out = sqlite3_column_blob(h.uncompress, 0);
        const int outSize = sqlite3_column_bytes(h.uncompress, 0);
        sqlite3_bind_blob(h.roundTrip, 1, out, outSize, SQLITE_STATIC);
        if (sqlite3_step(h.roundTrip) != SQLITE_ROW || sqlite3_column_bytes(h.roundTrip, 0) != outSize ||
            (outSize && std::memcmp(sqlite3_column_blob(h.roundTrip, 0), out, outSize) != 0))
            std::abort();
        sqlite3_reset(h.roundTrip);
    }
    sqlite3_reset(h.uncompress);
    return 0;
}
