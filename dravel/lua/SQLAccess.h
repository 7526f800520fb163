#pragma once
// SQLite access for scripts. Scripts never hold a database handle: they name connections, which the framework
// globals keep for the whole process, so every Lua state of the process shares them.

struct lua_State;

namespace QIM::SQL {

// Makes compress(X) and uncompress(X) available on every connection opened afterwards in this process.
// Registers once per process; safe from any thread.
void loadDatabaseExtensions();

// Bodies of the Lua globals createSQLDatabase, connectToSQLDatabase, disconnectSQLDatabase and
// executeSQLStatement. They report failures by throwing; registerSQLFunctions wraps them so that the
// exceptions become Lua errors.
int createDatabase(lua_State* L);
int connectToDatabase(lua_State* L);
int disconnectDatabase(lua_State* L);
int executeStatement(lua_State* L);

// Defines the four Lua globals in L.
void registerSQLFunctions(lua_State* L);

} // namespace QIM::SQL
