#pragma once
// Loading of Lua chunks as source text only. Lua 5.1 runs a precompiled chunk without verifying it, and crafted
// bytecode breaks out of the virtual machine, so no code that reaches a state from outside may be taken as one:
// the kit's own loads (LuaState::doString, loadChunk) and the base functions loadstring, load, loadfile, dofile
// and require's Lua-file searcher, which OpenTextOnlyLoaders puts in place of Lua's, refuse precompiled chunks.
// Where the program reads back chunks it wrote itself, an opener may accept those.

#include "platform/kits/Diluculum/LuaHeaders.h"

#include <cstddef>
#include <string_view>

namespace Diluculum {

// The message of a refused precompiled chunk.
inline constexpr const char* kPrecompiledChunkRefused = "attempt to load a precompiled chunk";

// Whether Lua would take the chunk for a precompiled one: it looks at the first byte only.
bool IsPrecompiledChunk(const char* data, size_t size) noexcept;

// Decides on a precompiled chunk: true with the part to load when the program itself wrote the bytes.
using PrecompiledChunkOpener = bool (*)(std::string_view bytes, std::string_view& chunk) noexcept;

// luaL_loadbuffer that refuses precompiled chunks (LUA_ERRSYNTAX with kPrecompiledChunkRefused on the stack)
// unless opener accepts them. Raises nothing; leaves the function or the message, as luaL_loadbuffer does.
int LoadTextChunk(lua_State* L, const char* data, size_t size, const char* name,
                  PrecompiledChunkOpener opener = nullptr);

// Body of loadstring(text [, chunk name]) for NativeFunction with plainErrorText: the compiled function, or nil
// and the message; precompiled chunks only when opener accepts them.
int LoadStringBody(lua_State* L, PrecompiledChunkOpener opener);

// Puts the text-only loadstring, load, loadfile, dofile and Lua-file searcher of require (package.loaders[2])
// in place of Lua's. A Lua C function for lua_cpcall, run after the standard libraries are open.
int OpenTextOnlyLoaders(lua_State* L);

} // namespace Diluculum
