#pragma once

// Reading the drawing primitives that the GUI scripts leave in four globals of the window's Lua state: the float
// records with their count and the strings with theirs. The window's GetGUIPrimitives and the bitmap-buffer proc
// call it on the thread that owns the state.

#include <string>
#include <vector>

struct lua_State;

namespace DrawSpec {

// count from "GUIPrimitivesN" (truncated); floats sized count + 20 with elements 1..count of "GUIPrimitives"
// (non-numbers read 0); strings sized "GUIStringPrimitivesN" + 20 with its elements of "GUIStringPrimitives"
// (numbers as Lua writes them, other kinds empty). A missing or mistyped global throws std::runtime_error
// "draw() missing <name>!". The Lua stack is left as it was found, also when it throws.
void GetGUIPrimitives(lua_State* L, int& count, std::vector<float>& floats, std::vector<std::string>& strings);

} // namespace DrawSpec
