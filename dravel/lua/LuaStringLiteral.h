#pragma once
// The one writer of string literals for Lua text that the scripts evaluate (listings, analysis batches): any bytes
// come back as the same string, and no name can end its literal or open a long bracket.

#include <string>

// bytes as a double-quoted Lua 5.1 string literal; control bytes, 0x7F, "[", "]", the quote and the backslash as
// three-digit decimal escapes.
std::string luaStringLiteral(const std::string& bytes);
void appendLuaStringLiteral(std::string& out, const std::string& bytes);
