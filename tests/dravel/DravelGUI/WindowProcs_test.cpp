// The proc registry: dispatch by name, the three kinds of registration, the Lua side of a call, and procs that
// are given fewer arguments than they read.

#include "dravel/DravelGUI/ProcArguments.h"
#include "tests/dravel/DravelGUI/WindowFixture.h"

#include <stdexcept>

namespace DravelTest {
namespace {

// A window with procs of each registration kind; what they saw is kept in the test.
class cProcWindow : public cTestWindow
{
public:
    using cTestWindow::cTestWindow;

    // Must run before a test calls these procs. The names go into the same registry as the
    // window's own procs, and "runProc" takes the place of the window's version.
    void registerTestProcs()
    {
        // The cast converts the pointer to the registry's member type, so the object it is called
        // on must really be a cProcWindow.
        registerProc("memberProc", static_cast<tProcMember>(&cProcWindow::memberProc), false);
        // One member serves two names. The extra text stored with each registration is what tells
        // them apart, "a" here and "b" on the next line.
        registerProc("textProcA", static_cast<tProcMemberWithText>(&cProcWindow::textProc), "a", false);
        registerProc("textProcB", static_cast<tProcMemberWithText>(&cProcWindow::textProc), "b", true);
        registerProc(
            "CaseProc", [](const Diluculum::LuaValueList&, Diluculum::LuaValueList& results) { results.push_back(1); },
            false);
        registerProc(
            "runProc",
            [this](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                // Keeps the type of element 0, so a test can see that a table arrived as a table
                // and was not reduced to a name.
                selectorType = args.at(0).type();
                // Only echoes the name found in the table; the proc of that name is not run.
                results.push_back(procArgument(args, 0)["proc"]);
            },
            false);
        registerProc(
            "twoArguments",
            [](const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results) {
                // Positions start at 1 because element 0 is the selector: ("twoArguments", 2, 3)
                // gives 5.
                results.push_back(procArgument(args, 1).asNumber() + procArgument(args, 2).asNumber());
            },
            false);
        registerProc(
            "failing",
            [](const Diluculum::LuaValueList&, Diluculum::LuaValueList&) {
                throw std::runtime_error("the proc's own text");
            },
            false);
    }

    void memberProc(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
    {
        results.push_back("member");
        results.push_back(static_cast<double>(args.size()));
    }
    void textProc(const Diluculum::LuaValueList&, Diluculum::LuaValueList& results, std::string extra)
    {
        results.push_back("text " + extra);
    }

    int selectorType = -1;
};

class cWindowProcs : public cWindowTest
{
protected:
    cWindowProcs()
    {
        save("app", "GUIBoot.lua", "");
        // Built directly, because makeWindow() returns a plain cTestWindow without the procs
        // above.
        fWindow = std::make_unique<cProcWindow>(&fInstance, fStore, fStore->createObserverHandle(nullptr, false, -1),
                                                fStore->createObserverHandle(nullptr, false, -1),
                                                std::make_shared<Block::cDriveManager>());
        fWindow->registerTestProcs();
    }

    // Goes straight to the registry without Lua, so a failure arrives as the original exception,
    // without the prefix that luaError() sees.
    Diluculum::LuaValueList call(const std::string& name, Diluculum::LuaValueList args)
    {
        Diluculum::LuaValueList results;
        fWindow->proc(name, args, results);
        return results;
    }
    // The error message of a Lua call, as the script sees it through pcall.
    std::string luaError(const std::string& call)
    {
        return fWindow->run("local ok, message = pcall(function() return " + call +
                            " end) if ok then return 'no error' end return message");
    }

    std::unique_ptr<cProcWindow> fWindow;
};

TEST_F(cWindowProcs, UnknownNamesFailAndLeaveTheRegistryWorking)
{
    try {
        call("x", {"x"});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No such proc: x");
    }
    EXPECT_EQ(luaError("cpp:proc('x')"), "Error found when calling 'proc': No such proc: x");
    // Names are compared byte by byte.
    EXPECT_EQ(luaError("cpp:proc('caseProc')"), "Error found when calling 'proc': No such proc: caseProc");
    // Called after the failures above, to show that a failed lookup does not disturb later ones.
    EXPECT_EQ(fWindow->run("return cpp:proc('CaseProc')"), "1");
}

TEST_F(cWindowProcs, EachRegistrationKindCallsItsCallableWithTheWholeList)
{
    const Diluculum::LuaValueList member = call("memberProc", {"memberProc", 5, "x"});
    ASSERT_EQ(member.size(), 2u);
    EXPECT_EQ(member[0].asString(), "member");
    // Three elements: the name, 5 and "x".
    EXPECT_EQ(member[1].asNumber(), 3.0);
    EXPECT_EQ(call("textProcA", {"textProcA"}).at(0).asString(), "text a");
    EXPECT_EQ(call("textProcB", {"textProcB"}).at(0).asString(), "text b");
    // Two pushed results become two Lua return values, and the count is 2 for the name and the one
    // argument.
    EXPECT_EQ(fWindow->run("local a, b = cpp:proc('memberProc', 1) return a .. ' ' .. b"), "member 2");
}

TEST_F(cWindowProcs, RegisteringANameAgainReplacesTheFirstRegistration)
{
    // The new registration differs in kind and in thread flag as well, so the whole entry has to
    // be replaced.
    fWindow->registerProc(
        "memberProc", [](const Diluculum::LuaValueList&, Diluculum::LuaValueList& results) { results.push_back(7); },
        true);
    const Diluculum::LuaValueList results = call("memberProc", {"memberProc"});
    // The first registration pushed two results, so a size of 1 also shows that it no longer runs.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].asNumber(), 7.0);
}

TEST_F(cWindowProcs, TheSelectorOfTheLuaCall)
{
    // A table selects "runProc", with the table as element 0.
    EXPECT_EQ(fWindow->run("return cpp:proc({ proc = 'memberProc' })"), "memberProc");
    // Without this check, a selector that had been turned into another type on the way would go
    // unnoticed.
    EXPECT_EQ(fWindow->selectorType, LUA_TTABLE);
    EXPECT_EQ(luaError("cpp:proc(12)"), "Error found when calling 'proc': proc() Bad parameters!");
    EXPECT_EQ(luaError("cpp:proc()"), "Error found when calling 'proc': proc() Bad parameters!");
}

TEST_F(cWindowProcs, AProcFailureReachesTheScriptWithItsText)
{
    EXPECT_EQ(luaError("cpp:proc('failing')"), "Error found when calling 'proc': the proc's own text");
    // Outside Lua the exception keeps its C++ type.
    EXPECT_THROW(call("failing", {"failing"}), std::runtime_error);
}

TEST_F(cWindowProcs, TooFewArgumentsFailWithoutReadingOutsideTheList)
{
    EXPECT_EQ(fWindow->run("return cpp:proc('twoArguments', 2, 3)"), "5");
    // The list holds the selector and one argument: position 2 is past its end.
    EXPECT_EQ(luaError("cpp:proc('twoArguments', 2)"),
              "Error found when calling 'proc': proc twoArguments: argument 2 is missing (1 given)");
    // The number given leaves out the selector, so a call with the name alone counts as 0.
    EXPECT_EQ(luaError("cpp:proc('twoArguments')"),
              "Error found when calling 'proc': proc twoArguments: argument 1 is missing (0 given)");
    // Directly, with an empty list: no element 0 either.
    try {
        call("twoArguments", {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // With no element 0 there is no name to report, so "?" stands in for it, and the count
        // stays at 0 instead of going below.
        EXPECT_STREQ(e.what(), "proc ?: argument 1 is missing (0 given)");
    }
    // A wrong type still fails with the type mismatch.
    EXPECT_NE(luaError("cpp:proc('twoArguments', 'a', 1)").find("Type mismatch"), std::string::npos);
    EXPECT_EQ(fWindow->run("return cpp:proc('twoArguments', 4, 5)"), "9");
}

TEST(ProcArguments, PresenceOfOptionalArguments)
{
    // Two elements, so position 1 is the last one present and position 2 is the first one missing.
    const Diluculum::LuaValueList args = {"quit", 3};
    EXPECT_TRUE(hasProcArgument(args, 1));
    EXPECT_FALSE(hasProcArgument(args, 2));
    EXPECT_EQ(procArgument(args, 1).asNumber(), 3.0);
    EXPECT_THROW(procArgument(args, 2), std::runtime_error);
}

} // namespace
} // namespace DravelTest
