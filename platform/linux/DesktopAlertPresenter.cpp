// The desktop alert box: a zenity child started with an argument vector when a desktop is there; otherwise no
// box, and the caller traces the message.
#include "platform/linux/AlertPresenter.h"
#include "platform/linux/X11Display.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace QIM {

namespace {

bool environmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != 0;
}

// A broken $DISPLAY would make the dialog exit as if "Cancel" had been chosen, so an X display must open first.
bool desktopAvailable()
{
    if (environmentSet("WAYLAND_DISPLAY"))
        return true;
    if (!environmentSet("DISPLAY"))
        return false;
    std::lock_guard<std::mutex> lock(Linux::x11DisplayLock());
    return Linux::x11Display() != nullptr;
}

// The dialog runs as a child from an argv array, never through a shell; option and value share one argument,
// so a message that starts with "-" or holds markup stays text.
class cZenityAlertPresenter : public iAlertPresenter
{
public:
    eAnswer present(const std::string& title, const std::string& message) override
    {
        if (!desktopAvailable())
            return kAnswerNotShown;

        std::string titleArg = "--title=" + title;
        std::string textArg = "--text=" + message;
        std::vector<char*> argv = {const_cast<char*>("zenity"),
                                   const_cast<char*>("--question"),
                                   const_cast<char*>("--no-markup"),
                                   const_cast<char*>("--ok-label=OK"),
                                   const_cast<char*>("--cancel-label=Cancel"),
                                   titleArg.data(),
                                   textArg.data(),
                                   nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        int error = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            return kAnswerNotShown;

        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return kAnswerNotShown;
        }
        if (!WIFEXITED(status))
            return kAnswerNotShown;
        switch (WEXITSTATUS(status)) {
        case 0:
            return kAnswerOk;
        case 1:
            return kAnswerCancel;
        default:
            // 127: the program could not be run; other codes are the dialog's own failures.
            return kAnswerNotShown;
        }
    }
};

} // namespace

std::shared_ptr<iAlertPresenter> createDesktopAlertPresenter()
{
    return std::make_shared<cZenityAlertPresenter>();
}

} // namespace QIM
