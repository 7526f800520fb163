#pragma once
// An owned Lua 5.1 state and the protected ways native code runs Lua in it. Every Lua failure, lack of memory
// included, leaves as a LuaError of the kind of its status, with the Lua stack as it was before the call.

#include "platform/kits/Diluculum/LuaValue.h"

#include <string>

namespace Diluculum {

class LuaState
{
public:
    // A new state, with the standard libraries when loadStdLib is true; throws LuaError
    // "Error opening Lua state." when none can be made.
    explicit LuaState(bool loadStdLib = true);
    ~LuaState();
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // Runs code as a chunk named chunkName (the code itself when empty). When errFuncName is not empty the
    // global of that name is the message handler of the run. Returns the chunk's results in order.
    LuaValueList doString(const std::string& code, const std::string& chunkName = {},
                          const std::string& errFuncName = {});

    // Calls the global functionName with args, in protected mode, with the global errFuncName as message
    // handler when it is not empty. Returns the results in order.
    LuaValueList call(const std::string& functionName, const LuaValueList& args = {},
                      const std::string& errFuncName = {});

    // Compiles code once as a chunk named chunkName (the code itself when empty) and keeps it in the state until
    // releaseChunk; the returned key names it for callChunk. A chunk that does not compile throws its LuaError.
    int loadChunk(const std::string& code, const std::string& chunkName = {});
    // Runs a kept chunk with args as its "...", in protected mode like call. Returns the results in order.
    LuaValueList callChunk(int chunk, const LuaValueList& args = {}, const std::string& errFuncName = {});
    void releaseChunk(int chunk) noexcept;

    // Globals are read and written raw: a metatable on the global table is not consulted.
    LuaValue getGlobal(const std::string& name) const;
    void setGlobal(const std::string& name, const LuaValue& value);

    lua_State* getState() const noexcept { return fState; }

private:
    // Pushes what every call needs below its function; returns the index of the named handler, or 0.
    int pushCallSetup(const std::string& handlerName);
    // Calls the function above the call setup pushed on base; returns its results.
    LuaValueList runProtected(int base, int handler, int argumentCount);

    lua_State* fState;
};

} // namespace Diluculum
