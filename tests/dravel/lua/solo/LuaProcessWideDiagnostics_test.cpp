// The profiler's totals of a state and the alerts cancelled by the user last for the whole process, so these
// run in their own program.

#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/ScriptedPresenter.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValueList;

// Runs Lua snippets through the connection fixture and compares their results with exact values.
// One test reads the profile report back as a text resource, the other lets a scripted presenter
// answer the alerts.
class LuaProcessWideDiagnostics : public DravelTest::cLuaConnectionTest
{};

TEST_F(LuaProcessWideDiagnostics, AReportWithoutProfilingHasZeroTotals)
{
    run("cpp:luaDebugHookEnable(3, false)");
    std::string text;
    fGlobals->getTextResource("user", "Settings/lua_profile_report.txt", false, text, false);
    // GlobalScope's share of a zero total reads nan, while TOTAL still reads 100 percent.
    EXPECT_EQ(text, "NAME\tCALLS\tMYCLOCKS%\tMYCLOCKS\tALLCLOCKS%\tALLCLOCKS\tINSIDE\n"
                    "\nTOTAL\t0\t100.000000\t0\t100.000000\t0"
                    "\nGlobalScope\t0\tnan\t0\tnan\t0");
}

TEST_F(LuaProcessWideDiagnostics, AlertAnswersAndStaysSilentAfterCancel)
{
    auto presenter = std::make_shared<DravelTest::cScriptedPresenter>();
    QIM::setAlertPresenter(presenter);
    EXPECT_EQ(run("return cpp:alert('first')"), (LuaValueList{true}));
    EXPECT_EQ(presenter->messages, (std::vector<std::string>{"first"}));
    presenter->answer = QIM::iAlertPresenter::kAnswerCancel;
    EXPECT_EQ(run("return cpp:alert('second')"), (LuaValueList{false}));
    presenter->answer = QIM::iAlertPresenter::kAnswerOk;
    // The presenter would say OK again, yet the call gives false and the message count stays at
    // two, so it was not asked.
    EXPECT_EQ(run("return cpp:alert('third')"), (LuaValueList{false}));
    EXPECT_EQ(presenter->messages.size(), 2u);
    QIM::setAlertPresenter(nullptr);
}

} // namespace
