#include "dravel/lua/SQLAccess.h"

#include "dravel/lua/LuaCFunctionError.h"
#include "dravel/lua/SQLCompress.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/Diluculum/LuaConvert.h"
#include "platform/kits/Diluculum/LuaHeaders.h"

#include <locale>
#include <mutex>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

namespace QIM::SQL {

namespace {

constexpr char kCreateSQLDatabase[] = "createSQLDatabase";
constexpr char kConnectToSQLDatabase[] = "connectToSQLDatabase";
constexpr char kDisconnectSQLDatabase[] = "disconnectSQLDatabase";
constexpr char kExecuteSQLStatement[] = "executeSQLStatement";

// Arguments are read as text; a number becomes its text. Anything else, a missing argument included, is a
// scripting error and must not reach the globals.
std::string textArgument(lua_State* L, int index)
{
    std::string text;
    if (Diluculum::Impl::ToText(L, index, text))
        return text;
    const int type = lua_type(L, index);
    if (type == LUA_TNONE)
        QIM_THROW(std::runtime_error("argument " + std::to_string(index) + " is missing"));
    QIM_THROW(std::runtime_error("argument " + std::to_string(index) + " must be a string or a number, not " +
                                 lua_typename(L, type)));
}

bool isSelect(const std::string& sql)
{
    if (sql.size() < 6)
        return false;
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    static constexpr char kSelect[] = "SELECT";
    for (size_t i = 0; i < 6; ++i)
        if (ctype.toupper(sql[i]) != ctype.toupper(kSelect[i]))
            return false;
    return true;
}

Diluculum::LuaValue columnValue(const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return Diluculum::LuaValue(static_cast<lua_Integer>(column.getInt64()));
    case SQLITE_FLOAT:
        return Diluculum::LuaValue(column.getDouble());
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Whole, zero bytes included; getBlob before getBytes, so that the length is that of these bytes.
        const void* bytes = column.getBlob();
        return Diluculum::LuaValue(
            std::string(static_cast<const char*>(bytes), static_cast<size_t>(column.getBytes())));
    }
    default:
        return Diluculum::LuaValue("");
    }
}

// The rows table of a select: each row's further columns by name, under the value of its first column.
Diluculum::LuaValueList selectRows(SQLite::Database& db, const std::string& sql)
{
    SQLite::Statement statement(db, sql);
    const int columns = statement.getColumnCount();
    Diluculum::LuaValueMap rows;
    lua_Integer count = 0;
    while (statement.executeStep()) {
        Diluculum::LuaValueMap row;
        for (int i = 1; i < columns; ++i)
            row.insert_or_assign(Diluculum::LuaValue(statement.getColumnName(i)), columnValue(statement.getColumn(i)));
        rows.insert_or_assign(columnValue(statement.getColumn(0)), Diluculum::LuaValue(std::move(row)));
        ++count;
    }
    return {Diluculum::LuaValue(std::move(rows)), Diluculum::LuaValue(count)};
}

} // namespace

void loadDatabaseExtensions()
{
    static std::once_flag sRegistered;
    std::call_once(sRegistered, [] {
        if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(&sqlite3_compress_init)) != SQLITE_OK)
            QIM_THROW(std::runtime_error("Failed to load SQLite extensions"));
    });
}

int createDatabase(lua_State* L)
{
    const std::string domain = textArgument(L, 1);
    const std::string path = textArgument(L, 2);
    const std::string name = textArgument(L, 3);
    const std::string sql = textArgument(L, 4);
    const bool created = getDravelGlobals()->createDatabase(domain, path, name, sql);
    lua_pushboolean(L, created);
    return 1;
}

int connectToDatabase(lua_State* L)
{
    const std::string domain = textArgument(L, 1);
    const std::string path = textArgument(L, 2);
    const std::string name = lua_gettop(L) > 2 && !lua_isnil(L, 3) ? textArgument(L, 3) : path;
    const bool connected = getDravelGlobals()->connectDatabase(domain, path, name);
    lua_pushboolean(L, connected);
    return 1;
}

int disconnectDatabase(lua_State* L)
{
    getDravelGlobals()->disconnectDatabase(textArgument(L, 1));
    return 0;
}

int executeStatement(lua_State* L)
{
    QIMMicroprofileScope profile("GUIFlush", "executeStatement");
    const std::string name = textArgument(L, 1);
    const std::string sql = textArgument(L, 2);
    const bool select = isSelect(sql);
    // Held to the end, so a disconnect elsewhere closes the file only after this statement.
    const std::shared_ptr<SQLite::Database> db = getDravelGlobals()->getDatabase(name);
    if (!db)
        QIM_THROW(std::runtime_error("executeStatement could not get database"));

    Diluculum::LuaValueList results;
    if (select) {
        results = selectRows(*db, sql);
    } else {
        // A statement that changes nothing reports 0, not the count left from an earlier one on the connection.
        const sqlite3_int64 before = sqlite3_total_changes64(db->getHandle());
        db->exec(sql);
        const bool changed = sqlite3_total_changes64(db->getHandle()) != before;
        results = {Diluculum::LuaValue(changed ? sqlite3_changes(db->getHandle()) : 0)};
    }
    // The whole result is built first: Lua allocates only under protection, so that a memory error leaves
    // through the destructors of the statement, the connection and the profiler scope.
    Diluculum::Impl::PushLuaValues(L, results.data(), results.size(), "executeStatement: too many results");
    return static_cast<int>(results.size());
}

void registerSQLFunctions(lua_State* L)
{
    lua_register(L, kCreateSQLDatabase, (luaCFunction<&createDatabase, kCreateSQLDatabase>()));
    lua_register(L, kConnectToSQLDatabase, (luaCFunction<&connectToDatabase, kConnectToSQLDatabase>()));
    lua_register(L, kDisconnectSQLDatabase, (luaCFunction<&disconnectDatabase, kDisconnectSQLDatabase>()));
    lua_register(L, kExecuteSQLStatement, (luaCFunction<&executeStatement, kExecuteSQLStatement>()));
}

} // namespace QIM::SQL
