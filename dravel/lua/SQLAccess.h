#pragma once
// SQLite access for scripts. Scripts never hold a database handle: they name connections, which the framework
// globals keep for the whole process.

namespace QIM::SQL {

// Makes compress(X) and uncompress(X) available on every connection opened afterwards in this process.
// Registers once per process; safe from any thread.
void loadDatabaseExtensions();

} // namespace QIM::SQL
