#include "platform/kits/Diluculum/ChunkLoading.h"

#include "platform/kits/Diluculum/LuaError.h"
#include "platform/kits/Diluculum/NativeFunction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Diluculum {

namespace {

// Lua's own wording of a wrong argument, so that scripts see the messages they would without this kit.
[[noreturn]] void badArgument(lua_State* L, int index, const char* function, const char* expected)
{
    throw LuaError(std::string("bad argument #") + std::to_string(index) + " to '" + function + "' (" + expected +
                   " expected, got " + luaL_typename(L, index) + ")");
}

// An optional string argument, or fallback when it is nil or absent.
const char* optionalString(lua_State* L, int index, const char* function, const char* fallback)
{
    if (lua_isnoneornil(L, index))
        return fallback;
    if (lua_type(L, index) != LUA_TSTRING)
        badArgument(L, index, function, "string");
    return lua_tostring(L, index);
}

// The results of a load function: the function, or nil and the message.
int loadResults(lua_State* L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int refused(lua_State* L)
{
    lua_pushnil(L);
    lua_pushstring(L, kPrecompiledChunkRefused);
    return 2;
}

// Hands on the pieces of another reader and stops at a first byte that marks a precompiled chunk.
struct cTextOnlyReader
{
    lua_Reader fInner;
    void* fInnerData;
    bool fFirst = true;
    bool fRefused = false;
};

const char* readTextOnly(lua_State* L, void* data, size_t* size)
{
    auto& reader = *static_cast<cTextOnlyReader*>(data);
    const char* piece = reader.fInner(L, reader.fInnerData, size);
    if (reader.fFirst && piece && *size > 0) {
        reader.fFirst = false;
        if (IsPrecompiledChunk(piece, *size)) {
            reader.fRefused = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

constexpr int kRefused = -1;

// lua_load through the text-only reader: its status, or kRefused with nothing left on the stack.
int loadWith(lua_State* L, lua_Reader inner, void* innerData, const char* name)
{
    cTextOnlyReader reader{inner, innerData};
    const int status = lua_load(L, &readTextOnly, &reader, name);
    if (!reader.fRefused)
        return status;
    lua_pop(L, 1);
    return kRefused;
}

int loadResultsOrRefusal(lua_State* L, int status)
{
    return status == kRefused ? refused(L) : loadResults(L, status);
}

// The pieces of load's reader function (argument 1), each kept in the reserved slot 3 while the parser reads it.
// As in Lua, the function may raise errors: they end the load, which is protected, with that error.
struct cFunctionReader
{
    bool fNotAString = false;
};

const char* readFromFunction(lua_State* L, void* data, size_t* size)
{
    *size = 0;
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
        return nullptr;
    if (!lua_isstring(L, -1)) {
        static_cast<cFunctionReader*>(data)->fNotAString = true;
        return nullptr;
    }
    lua_replace(L, 3);
    return lua_tolstring(L, 3, size);
}

int loadBody(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TFUNCTION)
        badArgument(L, 1, "load", "function");
    const char* name = optionalString(L, 2, "load", "=(load)");
    lua_settop(L, 3);
    cFunctionReader pieces;
    const int status = loadWith(L, &readFromFunction, &pieces, name);
    if (!pieces.fNotAString)
        return loadResultsOrRefusal(L, status);
    lua_settop(L, 3);
    lua_pushnil(L);
    lua_pushstring(L, "reader function must return a string");
    return 2;
}

// The file of loadfile, read as luaL_loadfile reads it: a first line starting with "#" is skipped (a newline
// stands for it, so that line numbers stay right).
struct cFileReader
{
    std::FILE* fFile;
    bool fExtraLine;
    char fBuffer[LUAL_BUFFERSIZE];
};

const char* readFromFile(lua_State*, void* data, size_t* size)
{
    auto& reader = *static_cast<cFileReader*>(data);
    if (reader.fExtraLine) {
        reader.fExtraLine = false;
        *size = 1;
        return "\n";
    }
    *size = std::fread(reader.fBuffer, 1, sizeof reader.fBuffer, reader.fFile);
    return *size > 0 ? reader.fBuffer : nullptr;
}

int fileError(lua_State* L, const char* what, const char* name, int error)
{
    lua_pushnil(L);
    lua_pushfstring(L, "cannot %s %s: %s", what, name, std::strerror(error));
    return 2;
}

int loadFileBody(lua_State* L)
{
    const char* path = optionalString(L, 1, "loadfile", nullptr);
    lua_settop(L, 1);
    if (path)
        lua_pushfstring(L, "@%s", path);
    else
        lua_pushliteral(L, "=stdin");
    const char* name = lua_tostring(L, -1);
    // From here Lua allocates nothing outside the protected load until the file is closed.
    cFileReader reader{path ? std::fopen(path, "r") : stdin, false, {}};
    if (!reader.fFile)
        return fileError(L, "open", name + 1, errno);
    int c = std::getc(reader.fFile);
    if (c == '#') {
        reader.fExtraLine = true;
        while ((c = std::getc(reader.fFile)) != EOF && c != '\n') {
        }
        c = std::getc(reader.fFile);
    }
    if (c != EOF)
        std::ungetc(c, reader.fFile);
    // Lua takes a file for a precompiled chunk by the first byte after the "#" line too.
    const int status = c == LUA_SIGNATURE[0] ? kRefused : loadWith(L, &readFromFile, &reader, name);
    const bool failed = std::ferror(reader.fFile) != 0;
    if (path)
        std::fclose(reader.fFile);
    if (failed) {
        lua_settop(L, 2);
        return fileError(L, "read", name + 1, EIO);
    }
    return loadResultsOrRefusal(L, status);
}

int textOnlyLoadString(lua_State* L)
{
    return LoadStringBody(L, nullptr);
}

// dofile and require's searcher of Lua files, over the text-only loadfile: Lua's own use luaL_loadfile.
constexpr char kLuaPart[] = R"lua(
local loadfile, error, type, gsub, gmatch, open, package = loadfile, error, type, string.gsub, string.gmatch, io.open, package
function dofile(...)
    local chunk, message = loadfile(...)
    if not chunk then error(message, 0) end
    return chunk()
end
package.loaders[2] = function(module)
    if type(module) ~= "string" then error("bad argument #1 to '?' (string expected, got " .. type(module) .. ")", 0) end
    local path = package.path
    if type(path) ~= "string" then error("'package.path' must be a string", 0) end
    local stem = gsub(module, "%.", "/")
    local tried = ""
    for template in gmatch(path, "[^;]+") do
        local file = gsub(template, "%?", function() return stem end)
        local probe = open(file, "r")
        if probe then
            probe:close()
            local chunk, message = loadfile(file)
            if not chunk then
                error("error loading module '" .. module .. "' from file '" .. file .. "':\n\t" .. message, 0)
            end
            return chunk
        end
        tried = tried .. "\n\tno file '" .. file .. "'"
    end
    return tried
end
)lua";

} // namespace

bool IsPrecompiledChunk(const char* data, size_t size) noexcept
{
    return size > 0 && data[0] == LUA_SIGNATURE[0];
}

int LoadTextChunk(lua_State* L, const char* data, size_t size, const char* name, PrecompiledChunkOpener opener)
{
    if (IsPrecompiledChunk(data, size)) {
        std::string_view chunk;
        if (!opener || !opener(std::string_view(data, size), chunk)) {
            lua_pushstring(L, kPrecompiledChunkRefused);
            return LUA_ERRSYNTAX;
        }
        return luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
    }
    return luaL_loadbuffer(L, data, size, name);
}

int LoadStringBody(lua_State* L, PrecompiledChunkOpener opener)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        badArgument(L, 1, "loadstring", "string");
    size_t size = 0;
    const char* text = lua_tolstring(L, 1, &size);
    const char* name = optionalString(L, 2, "loadstring", text);
    return loadResults(L, LoadTextChunk(L, text, size, name, opener));
}

int OpenTextOnlyLoaders(lua_State* L)
{
    lua_pushcfunction(L, (&NativeFunction<&textOnlyLoadString, &plainErrorText>));
    lua_setfield(L, LUA_GLOBALSINDEX, "loadstring");
    lua_pushcfunction(L, (&NativeFunction<&loadBody, &plainErrorText>));
    lua_setfield(L, LUA_GLOBALSINDEX, "load");
    lua_pushcfunction(L, (&NativeFunction<&loadFileBody, &plainErrorText>));
    lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
    if (luaL_loadbuffer(L, kLuaPart, sizeof kLuaPart - 1, "=text-only loaders") != 0)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

} // namespace Diluculum
