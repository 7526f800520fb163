// The desktop presenter: skipped without a display or a dialog program, otherwise a child run from an argv.
#include "platform/linux/AlertPresenter.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using QIM::iAlertPresenter;

// Arguments are split at NUL because one of them contains a newline. The fake dialog writes a NUL
// after its last argument too, so reading ends without an extra empty entry. A file that cannot be
// opened gives an empty list.
std::vector<std::string> readArguments(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(arg);
    return args;
}

TEST(DesktopAlert, NoDisplayIsSkippedAtOnce)
{
    // X11 and Wayland sessions announce themselves through different variables, so both have to
    // go.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QIM::createDesktopAlertPresenter()->present("Dravel", "text"), iAlertPresenter::kAnswerNotShown);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DesktopAlert, DialogChildGetsTextAsArguments)
{
    DravelTest::cTempDir dir;
    const std::filesystem::path argsFile = dir / "args";
    const std::filesystem::path fake = dir / "zenity";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed.
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$FAKE_ZENITY_ARGS\"\nexit \"$FAKE_ZENITY_EXIT\"\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (dir.str() + ":" + oldPath).c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    setenv("FAKE_ZENITY_ARGS", argsFile.c_str(), 1);
    auto presenter = QIM::createDesktopAlertPresenter();

    // The leading dash, the tags, the command substitution and the newline would each be altered
    // if the text were read as an option, as markup or by a shell.
    const std::string message = "-<b>not bold</b> $(touch x)\nline two";
    setenv("FAKE_ZENITY_EXIT", "0", 1);
    EXPECT_EQ(presenter->present("Tandrel", message), iAlertPresenter::kAnswerOk);
    EXPECT_EQ(readArguments(argsFile),
              (std::vector<std::string>{"--question", "--no-markup", "--ok-label=OK", "--cancel-label=Cancel",
                                        "--title=Tandrel", "--text=" + message}));
    // A shell expanding the message would have run touch and left this file in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("x"));

    struct Case
    {
        const char* exitCode;
        iAlertPresenter::eAnswer answer;
    };
    for (const Case& c : {Case{"1", iAlertPresenter::kAnswerCancel}, Case{"5", iAlertPresenter::kAnswerNotShown},
                          Case{"255", iAlertPresenter::kAnswerNotShown}}) {
        setenv("FAKE_ZENITY_EXIT", c.exitCode, 1);
        EXPECT_EQ(presenter->present("Tandrel", "text"), c.answer) << c.exitCode;
    }

    // The presenter created while the fake was reachable is used again, so losing the program
    // later must also end as not shown.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(presenter->present("Tandrel", "text"), iAlertPresenter::kAnswerNotShown);
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
}

} // namespace
