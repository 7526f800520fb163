#pragma once
// The SQL functions compress(X) and uncompress(X) on zlib. A compressed value is the byte length of X in 7-bit
// groups, most significant first, without leading zero groups and with 0x80 set on the last group only,
// followed by zlib's compress() output; blobs written by other SQLite tools in that layout stay readable.

#include <sqlite3.h>

// Registers both functions on one connection; an entry point for sqlite3_auto_extension.
extern "C" int sqlite3_compress_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api);
