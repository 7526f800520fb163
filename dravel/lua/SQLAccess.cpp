#include "dravel/lua/SQLAccess.h"

#include <mutex>
#include <stdexcept>

#include "dravel/lua/SQLCompress.h"
#include "platform/common/LogUtils.h"

namespace QIM::SQL {

void loadDatabaseExtensions()
{
    static std::once_flag sRegistered;
    std::call_once(sRegistered, [] {
        if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sqlite3_compress_init)) != SQLITE_OK)
            QIM_THROW(std::runtime_error("Failed to load SQLite extensions"));
    });
}

} // namespace QIM::SQL
