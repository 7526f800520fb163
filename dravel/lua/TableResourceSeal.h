#pragma once
// Table resources are precompiled Lua chunks that the program writes (saveTableResource) and that scripts load
// back with loadstring. Precompiled chunks are otherwise refused (crafted bytecode escapes the Lua machine), so
// each table resource carries a seal behind its chunk: the HMAC-SHA256 of the chunk under a secret key of the
// user, kept in a file of mode 0600 in the user's configuration folder and made on first use. Loading still
// works with plain Lua, which ignores bytes behind a chunk.

#include <string>
#include <string_view>

struct lua_State;

namespace QIM {

// The chunk with its seal behind it; throws std::runtime_error when the key can be neither read nor made.
std::string sealTableResource(std::string chunk);

// True with the chunk when bytes are a chunk sealed with the user's key; false for anything else.
bool openSealedTableResource(std::string_view bytes, std::string_view& chunk) noexcept;

// Puts in L's loadstring the text-only one that also loads sealed table resources.
void registerTableResourceLoading(lua_State* L);

} // namespace QIM
