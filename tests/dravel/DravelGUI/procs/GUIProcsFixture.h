#pragma once
// Windows built as the window's own tests build them, with this library's state factory and proc bodies
// registered, and a call of a proc the way a script's direct call makes it.

#include "dravel/DravelGUI/ProcProviders.h"
#include "dravel/DravelGUI/procs/GUIProcs.h"
#include "dravel/DravelGUI/procs/cGUIProcsState.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <exception>
#include <string>

namespace DravelTest {

// This library's state factory and bodies, registered for one scope over whatever an earlier test left.
class cRegisteredGUIProcs
{
public:
    cRegisteredGUIProcs()
    {
        resetProcProviders();
        setWindowProcStateFactory({});
        registerDravelGUIProcs();
    }
    ~cRegisteredGUIProcs()
    {
        resetProcProviders();
        setWindowProcStateFactory({});
    }
    cRegisteredGUIProcs(const cRegisteredGUIProcs&) = delete;
    cRegisteredGUIProcs& operator=(const cRegisteredGUIProcs&) = delete;
};

class cGUIProcsTest : public cWindowTest
{
protected:
    cGUIProcsTest() { save("app", "GUIBoot.lua", ""); }

    static Diluculum::LuaValueList call(cLuaGGUIWindow& window, const std::string& name,
                                        Diluculum::LuaValueList args = {})
    {
        return callProc(window, name, std::move(args));
    }
    static std::string failure(cLuaGGUIWindow& window, const std::string& name, Diluculum::LuaValueList args = {})
    {
        return procFailure(window, name, std::move(args));
    }

    cRegisteredGUIProcs fProcs;
};

} // namespace DravelTest
