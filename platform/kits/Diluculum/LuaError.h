#pragma once
// Errors of the Lua binding kit: one class per Lua status, and the type mismatch of typed value reads.
// Every construction is reported to the logger installed with setLuaErrorLogger (none by default).

#include <stdexcept>
#include <string>

struct lua_State;

namespace Diluculum {

class LuaError : public std::runtime_error
{
public:
    explicit LuaError(const std::string& what);
};

// Lua status 2: an error raised while a chunk or function ran.
class LuaRunTimeError : public LuaError
{
public:
    using LuaError::LuaError;
};

// Lua status 3: a chunk did not compile.
class LuaSyntaxError : public LuaError
{
public:
    using LuaError::LuaError;
};

// Lua status 4: an allocation failed inside Lua.
class LuaMemoryError : public LuaError
{
public:
    using LuaError::LuaError;
};

// Lua status 5: the message handler itself failed.
class LuaErrorError : public LuaError
{
public:
    using LuaError::LuaError;
};

// Lua status 6: a chunk file could not be opened or read.
class LuaFileError : public LuaError
{
public:
    using LuaError::LuaError;
};

// A typed read (asNumber, asString, asTable ...) of a value of another type.
class LuaTypeError : public LuaError
{
public:
    LuaTypeError(const std::string& expectedType, const std::string& foundType);
};

// Called with the text of every LuaError when it is constructed, on the constructing thread.
// Installed once at start-up; the default writes nothing.
using LuaErrorLogger = void (*)(const char* what);
void setLuaErrorLogger(LuaErrorLogger logger);

namespace Impl {

// Turns a non-zero status of lua_pcall or a load function into the matching LuaError kind. The error
// value on the top of the stack is removed (its text is used when it is a string).
void ThrowOnLuaError(lua_State* L, int status);

} // namespace Impl
} // namespace Diluculum
