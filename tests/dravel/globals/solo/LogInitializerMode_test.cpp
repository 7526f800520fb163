// The log name of a process started in an application mode (the stored command line is process-wide).

#include "dravel/resources/CommandLineFlags.h"
#include "tests/support/FileContent.h"
#include "tests/support/LogInitializerFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class LogInitializerMode : public cLogInitializerFixture
{};

TEST_F(LogInitializerMode, NameCarriesTheMode)
{
    DravelStandalone::setCommandLineArgs({"program", "appMode=Helper"});
    cDravelLogInitializer initializer(hooks());
    EXPECT_EQ(initializer.getLogName(), "2024-03-05 - 14-07-09 Standalone Helper Log.txt");
    QIM::trace(QIM::ERROR, "helper line");
    EXPECT_NE(fileContent(logsPath(initializer.getLogName())).find("helper line"), std::string::npos);
}

} // namespace
