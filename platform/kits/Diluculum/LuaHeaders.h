#pragma once
// The one place where the Lua 5.1 C headers enter C++ code. Lua is built as C: a Lua error is a longjmp,
// so C++ code calls only what NativeFunction.h allows while C++ objects are alive.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
