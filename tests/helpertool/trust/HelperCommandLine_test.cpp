// The command lines the helper tool passes on to the root helper copy.

#include "helpertool/trust/HelperCommandLine.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class HelperCommandLine : public testing::Test
{
protected:
    HelperCommandLine()
    {
        fs::create_directories(fRoot / "my user");
        fs::create_directories(fRoot / "logs");
        fs::create_directory_symlink(fRoot / "logs", fRoot / "link");
    }

    // A folder as the client writes it: blanks as "\ ", then the terminator.
    std::string written(const fs::path& folder) const
    {
        std::string text;
        for (char c : folder.string())
            text += c == ' ' ? std::string("\\ ") : std::string(1, c);
        return text + "_!QIM!_";
    }
    std::string clientLine() const
    {
        return "appMode=Helper mainAppLockId=4711 userDir=" + written(fRoot / "my user") +
               " logsDir=" + written(fRoot / "logs") + " runinbackground";
    }

    DravelTest::cTempDir fDir{"/tmp"};
    fs::path fRoot = fDir.path();
};

TEST_F(HelperCommandLine, OnlyTheClientsGrammarWithSafeFoldersPasses)
{
    const uid_t me = geteuid();
    const std::string user = "userDir=" + written(fRoot / "my user");
    const std::string logs = "logsDir=" + written(fRoot / "logs");
    const struct
    {
        std::string line;
        uid_t peer;
        bool safe;
    } cases[] = {
        {clientLine(), me, true},
        {user + " " + logs, me, true},
        {"  " + user + "   " + logs + " ", me, true},
        // A folder without its terminator runs to the end of its token.
        {"userDir=" + (fRoot / "logs").string() + " " + logs, me, true},
        {"userDir=" + (fRoot / "logs").string() + "/ " + logs, me, true},
        {user, me, false},
        {logs, me, false},
        {"", me, false},
        {user + " userDir=relative/_!QIM!_ " + logs, me, false},
        {"userDir=relative/_!QIM!_ " + logs, me, false},
        {"userDir=" + written(fRoot / "link") + " " + logs, me, false},
        {"userDir=" + written(fRoot / "link" / ".." / "logs") + " " + logs, me, false},
        {"userDir=" + written(fRoot / "missing") + " " + logs, me, false},
        {user + " " + logs + " unknownKey=1", me, false},
        {user + " " + logs + " isRootDaemon", me, false},
        {user + " " + logs + " runinbackground runinbackground", me, false},
        {user + " " + logs + " appMode=", me, false},
        {user + " " + logs + " mainAppLockId=12x", me, false},
        {user + " " + logs + " mainAppLockId=", me, false},
        {user + "junk " + logs, me, false},
        {user + "_!QIM!_ " + logs, me, false},
        {user + " " + logs + " \"quoted\"", me, false},
        // Cut at the NUL, the copy would read another line than the one checked.
        {user + " logsDir=" + (fRoot / "logs").string() + std::string("\0/x", 3), me, false},
        {user + " " + logs + std::string(" \0unknown", 9), me, false},
        // The folders belong to the test's user: not another peer's, while a root peer may name any.
        {clientLine(), me + 1, false},
        {clientLine(), 0, true},
        {clientLine(), 65534, me == 65534},
    };
    for (const auto& c : cases) {
        QIM::cHelperCommandLineFolders folders;
        EXPECT_EQ(QIM::commandLineIsSafe(c.line, c.peer, &folders), c.safe) << c.line << " for uid " << c.peer;
        if (c.safe)
            EXPECT_FALSE(folders.userDir.empty() || folders.logsDir.empty()) << c.line;
    }
    QIM::cHelperCommandLineFolders folders;
    ASSERT_TRUE(QIM::commandLineIsSafe(clientLine(), me, &folders));
    EXPECT_EQ(folders.userDir, (fRoot / "my user").string());
    EXPECT_EQ(folders.logsDir, (fRoot / "logs").string());
}

TEST_F(HelperCommandLine, ARootOwnedFolderIsNotANobodysFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folders to uid 65534";
    const std::string line = clientLine();
    EXPECT_FALSE(QIM::commandLineIsSafe(line, 65534));
    ASSERT_EQ(chown((fRoot / "my user").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(QIM::commandLineIsSafe(line, 65534));
    ASSERT_EQ(chown((fRoot / "logs").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(QIM::commandLineIsSafe(line, 65534));
    chmod((fRoot / "logs").c_str(), 0770);
    EXPECT_FALSE(QIM::commandLineIsSafe(line, 65534));
}

} // namespace
