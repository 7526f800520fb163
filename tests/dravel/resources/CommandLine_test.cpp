// The command-line rules on argument lists: keys count only as whole tokens or at a token's start, so a URL or
// a path that merely contains a key changes nothing; only a command line the program hands its own copies as one
// argument is split into its tokens first, a document or URL argument never.

#include "dravel/resources/CommandLineFlags.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DravelStandalone::parseCommandLineFlags;
using DravelStandalone::parseMainAppLockId;
using DravelStandalone::splitCommandLineTokens;

TEST(CommandLineTokens, SplitAtBlanksNotPrecededByABackslash)
{
    const struct
    {
        std::vector<std::string> args;
        std::vector<std::string> tokens;
    } cases[] = {
        {{}, {}},
        {{""}, {}},
        {{"prog", "a"}, {"prog", "a"}},
        {{"appMode=x b  c "}, {"appMode=x", "b", "c"}},
        {{" runinbackground lead"}, {"runinbackground", "lead"}},
        {{"userDir=/a\\ b/_!QIM!_ x"}, {"userDir=/a\\ b/_!QIM!_", "x"}},
        {{"a\\", "b"}, {"a\\", "b"}},
        {{"prog", "admin userDir=x"}, {"prog", "admin", "userDir=x"}},
        // The root helper copy's line, whatever it starts with.
        {{"prog", "a b", "isRootDaemon", "runinbackground"}, {"prog", "a", "b", "isRootDaemon", "runinbackground"}},
        // Documents and URLs stay whole.
        {{"a b  c "}, {"a b  c "}},
        {{"prog", "/home/u/x userDir=/tmp/evil", "qimtandrel://a b"},
         {"prog", "/home/u/x userDir=/tmp/evil", "qimtandrel://a b"}},
        {{"prog", "a b", "x", "isRootDaemon"}, {"prog", "a b", "x", "isRootDaemon"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitCommandLineTokens(c.args), c.tokens) << testing::PrintToString(c.args);
}

enum eLockId
{
    kParses,
    kInvalid,
    kOutOfRange
};

TEST(CommandLineFlags, KeysAndValues)
{
    const struct
    {
        std::vector<std::string> args;
        bool rootDaemon;
        bool helper;
        const char* postfix;
        eLockId lockKind;
        int lockId;
        const char* userDir;
        const char* logsDir;
        bool background;
    } cases[] = {
        {{"prog"}, false, false, "", kParses, -1, "", "", false},
        {{"prog", "appMode=helper"}, false, true, " helper", kParses, -1, "", "", false},
        {{"prog", "appMode=HELPER"}, false, true, " HELPER", kParses, -1, "", "", false},
        {{"prog", "appMode=Helpers"}, false, false, " Helpers", kParses, -1, "", "", false},
        {{"prog", "mainAppLockId="}, false, false, "", kParses, -1, "", "", false},
        {{"prog", "mainAppLockId=42", "mainAppLockId=7"}, false, false, "", kParses, 42, "", "", false},
        {{"prog", "mainAppLockId=-3x"}, false, false, "", kParses, -3, "", "", false},
        {{"prog", "mainAppLockId=x"}, false, false, "", kInvalid, 0, "", "", false},
        {{"prog", "mainAppLockId=99999999999"}, false, false, "", kOutOfRange, 0, "", "", false},
        {{"prog", "userDir=/home/a\\ b/_!QIM!_rest"}, false, false, "", kParses, -1, "/home/a b/", "", false},
        {{"prog", "userDir=/home/a\\ b"}, false, false, "", kParses, -1, "/home/a b", "", false},
        {{"prog", "logsDir=/l\\ s/_!QIM!_"}, false, false, "", kParses, -1, "", "/l s/", false},
        {{"prog", "userDir=_!QIM!_"}, false, false, "", kParses, -1, "", "", false},
        {{"prog", "runinbackground"}, false, false, "", kParses, -1, "", "", true},
        {{"prog", "-runinbackground", "runinbackgroundx"}, false, false, "", kParses, -1, "", "", false},
        // A URL or a path that holds a key counts nothing.
        {{"prog", "qimtandrel://open?isRootDaemon&userDir=/evil&logsDir=/evil&appMode=Helper&mainAppLockId=x",
          "/tmp/isRootDaemon", "/tmp/userDir=/x", "file:///runinbackground"},
         false,
         false,
         "",
         kParses,
         -1,
         "",
         "",
         false},
        // A document path or URL with blanks names no key.
        {{"prog", "/home/u/x userDir=/tmp/evil logsDir=/tmp/evil appMode=Helper isRootDaemon runinbackground",
          "qimtandrel://open mainAppLockId=x userDir=/tmp/evil"},
         false,
         false,
         "",
         kParses,
         -1,
         "",
         "",
         false},
        // The root helper copy as the helper tool starts it.
        {{"prog", "x appMode=Helper mainAppLockId=7 userDir=/home/u\\ 1/_!QIM!_", "isRootDaemon", "runinbackground"},
         true,
         true,
         " Helper",
         kParses,
         7,
         "/home/u 1/",
         "",
         true},
        // The root helper copy: the whole command line in one argument.
        {{"prog",
          "appMode=Helper isRootDaemon mainAppLockId=7 userDir=/home/u\\ 1/_!QIM!_ logsDir=/home/u/Logs/_!QIM!_ "
          "runinbackground"},
         true,
         true,
         " Helper",
         kParses,
         7,
         "/home/u 1/",
         "/home/u/Logs/",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto flags = parseCommandLineFlags(c.args);
        EXPECT_EQ(flags.fRootDaemon, c.rootDaemon);
        EXPECT_EQ(flags.fHelper, c.helper);
        EXPECT_EQ(flags.fAppModePostfix, c.postfix);
        EXPECT_EQ(flags.fUserDir, c.userDir);
        EXPECT_EQ(flags.fLogsDir, c.logsDir);
        EXPECT_EQ(flags.fRunInBackground, c.background);
        switch (c.lockKind) {
        case kParses:
            EXPECT_EQ(parseMainAppLockId(flags.fMainAppLockId), c.lockId);
            break;
        case kInvalid:
            EXPECT_THROW(parseMainAppLockId(flags.fMainAppLockId), std::invalid_argument);
            break;
        case kOutOfRange:
            EXPECT_THROW(parseMainAppLockId(flags.fMainAppLockId), std::out_of_range);
            break;
        }
    }
}

} // namespace
