#pragma once
// The row type of the window's proc table (cLuaGGUIWindow::procTable, in cLuaGGUIWindowProcs.cpp): one row per proc
// the scripts can call, in the order the window registers them. A row's body is a member proc of the window through
// procMember, an inline function written in the row, or kProvidedByName: the body a subsystem registered for the
// name with registerProcProvider, or, without one, a body that fails with "proc not available in this build".

#include "platform/kits/Diluculum/LuaValue.h"

class cLuaGGUIWindow;

using tProcBody = void (*)(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args,
                           Diluculum::LuaValueList& results);

struct cProcRow
{
    const char* fName;
    bool fCanRunInThread;
    tProcBody fBody;
};

inline constexpr tProcBody kProvidedByName = nullptr;

// The body of a row whose proc is the window's member function kMember.
template <auto kMember>
void procMember(cLuaGGUIWindow& window, const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    (window.*kMember)(args, results);
}
