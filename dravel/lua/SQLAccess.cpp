#include "dravel/lua/SQLAccess.h"

#include <locale>
#include <mutex>
#include <stdexcept>

#include <SQLiteCpp/SQLiteCpp.h>

#include "dravel/lua/LuaCFunctionError.h"
#include "dravel/lua/SQLCompress.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/Diluculum/LuaHeaders.h"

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
    const int type = lua_type(L, index);
    if (type == LUA_TNONE)
        QIM_THROW(std::runtime_error("argument " + std::to_string(index) + " is missing"));
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        QIM_THROW(std::runtime_error("argument " + std::to_string(index) + " must be a string or a number, not " +
                                     lua_typename(L, type)));
    size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return std::string(text, size);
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

void pushColumn(lua_State* L, const SQLite::Column& column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        lua_pushinteger(L, static_cast<lua_Integer>(column.getInt64()));
        break;
    case SQLITE_FLOAT:
        lua_pushnumber(L, column.getDouble());
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        // Whole, zero bytes included; getBlob before getBytes, so that the length is that of these bytes.
        const void* bytes = column.getBlob();
        lua_pushlstring(L, static_cast<const char*>(bytes), static_cast<size_t>(column.getBytes()));
        break;
    }
    default:
        lua_pushstring(L, "");
        break;
    }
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

    if (select) {
        SQLite::Statement statement(*db, sql);
        const int columns = statement.getColumnCount();
        lua_newtable(L);
        lua_Integer rows = 0;
        while (statement.executeStep()) {
            pushColumn(L, statement.getColumn(0));
            lua_createtable(L, 0, columns - 1);
            for (int i = 1; i < columns; ++i) {
                pushColumn(L, statement.getColumn(i));
                lua_setfield(L, -2, statement.getColumnName(i));
            }
            lua_rawset(L, -3);
            ++rows;
        }
        lua_pushinteger(L, rows);
        return 2;
    }

    // A statement that changes nothing reports 0, not the count left from an earlier one on the connection.
    const sqlite3_int64 before = sqlite3_total_changes64(db->getHandle());
    db->exec(sql);
    const bool changed = sqlite3_total_changes64(db->getHandle()) != before;
    lua_pushinteger(L, changed ? sqlite3_changes(db->getHandle()) : 0);
    return 1;
}

void registerSQLFunctions(lua_State* L)
{
    lua_register(L, kCreateSQLDatabase, (luaCFunction<&createDatabase, kCreateSQLDatabase>()));
    lua_register(L, kConnectToSQLDatabase, (luaCFunction<&connectToDatabase, kConnectToSQLDatabase>()));
    lua_register(L, kDisconnectSQLDatabase, (luaCFunction<&disconnectDatabase, kDisconnectSQLDatabase>()));
    lua_register(L, kExecuteSQLStatement, (luaCFunction<&executeStatement, kExecuteSQLStatement>()));
}

} // namespace QIM::SQL
