// Without a reachable Secret Service (a session bus address that leads nowhere): a save fails with the
// preference text, a load finds nothing and says why in an ERROR line.

#include "dravel/DravelCredentials/cUserAuthHandler.h"
#include "platform/common/ZVExceptions.h"
#include "tests/support/TraceCapture.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(NoSecretService, SavesFailAndLoadsFindNothing)
{
    // Before the first use: the service connection is made once per process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    const cUserAuthHandler handler("com.qimaudio.credentials-test", "alice");
    auto information = std::make_shared<cAuthInformation>();
    information->fUserId = "u1";
    information->fToken = "t1";
    try {
        handler.saveCredentials(information, true);
        FAIL() << "no error";
    } catch (const xZVException& e) {
        EXPECT_STREQ(e.what(), "Cannot synchronize / flush preference data");
    }

    DravelTest::cTraceCapture trace;
    EXPECT_EQ(handler.loadCredentials(true), nullptr);
    EXPECT_EQ(trace.linesContaining("[ERROR]").size(), 2u);
    EXPECT_EQ(trace.linesContaining("Secret Service: reading an item failed: ").size(), 2u);
}

} // namespace
