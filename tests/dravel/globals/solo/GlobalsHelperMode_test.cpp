// A helper process takes no install slot (the stored command line is process-wide).

#include "dravel/resources/CommandLineFlags.h"
#include "tests/support/GlobalsFixture.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class GlobalsHelperMode : public cGlobalsFixture
{};

TEST_F(GlobalsHelperMode, TakesNoSlotAndSaysSo)
{
    DravelStandalone::setCommandLineArgs({"program", "appMode=Helper"});
    QIM::infoTracing(true);
    cTraceCapture capture;
    pDravelGlobals globals = getDravelGlobals();
    EXPECT_EQ(real(globals).getInstallProcessIndex(), -1);
    EXPECT_EQ(capture.linesContaining("Current process is helper. Not taking a cInterProcessInstallScopedLock").size(),
              1u);
    EXPECT_TRUE(capture.linesContaining("Took cInterProcessInstallScopedLock").empty());
    EXPECT_TRUE(otherProcessTakes(fShared, "QIM_Process/00"));
}

} // namespace
