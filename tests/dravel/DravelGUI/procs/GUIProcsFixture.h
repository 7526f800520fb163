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

class cGUIProcsTest : public cWindowTest
{
protected:
    cGUIProcsTest()
    {
        save("app", "GUIBoot.lua", "");
        resetProcProviders();
        setWindowProcStateFactory({});
        registerDravelGUIProcs();
    }
    ~cGUIProcsTest() override
    {
        resetProcProviders();
        setWindowProcStateFactory({});
    }

    // A direct call: the name first, then the arguments.
    static Diluculum::LuaValueList call(cLuaGGUIWindow& window, const std::string& name,
                                        Diluculum::LuaValueList args = {})
    {
        args.insert(args.begin(), Diluculum::LuaValue(name));
        Diluculum::LuaValueList results;
        window.proc(name, args, results);
        return results;
    }
    // The text of what the call throws, or "no error".
    static std::string failure(cLuaGGUIWindow& window, const std::string& name, Diluculum::LuaValueList args = {})
    {
        try {
            call(window, name, std::move(args));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
};

} // namespace DravelTest
