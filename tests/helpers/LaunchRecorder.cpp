// Started by the launch tests in place of the root helper copy: writes what it was started with to the file named
// by DRAVEL_LAUNCH_RECORD, one fact a line: "argc N", each "arg <text>", "leader yes|no" (whether it leads its
// session), "parent <pid>", "cwd <folder>", "fd N" for every descriptor open when it started, then "env <entry>"
// for each entry of its environment, in order. When DRAVEL_LAUNCH_WAIT_FOR names a file, it then runs on until
// that file exists (at most 60 s).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    std::vector<int> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        const int own = dirfd(fds);
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
                open.push_back(std::atoi(entry->d_name));
        }
        closedir(fds);
    }
    const char* recordPath = std::getenv("DRAVEL_LAUNCH_RECORD");
    if (!recordPath)
        return 2;
    const std::string partial = std::string(recordPath) + ".part";
    FILE* record = std::fopen(partial.c_str(), "w");
    if (!record)
        return 2;
    std::fprintf(record, "argc %d\n", argc);
    for (int i = 0; i < argc; ++i)
        std::fprintf(record, "arg %s\n", argv[i]);
    std::fprintf(record, "leader %s\n", getsid(0) == getpid() ? "yes" : "no");
    std::fprintf(record, "parent %d\n", static_cast<int>(getppid()));
    char cwd[4096] = {};
    std::fprintf(record, "cwd %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    for (int fd : open)
        std::fprintf(record, "fd %d\n", fd);
    for (char** entry = environ; *entry; ++entry)
        std::fprintf(record, "env %s\n", *entry);
    std::fclose(record);
    // Whole or not at all: the test waits for the file to appear.
    if (std::rename(partial.c_str(), recordPath) != 0)
        return 2;
    if (const char* waitFor = std::getenv("DRAVEL_LAUNCH_WAIT_FOR"))
        for (int i = 0; i < 3000 && access(waitFor, F_OK) != 0; ++i)
            usleep(20000);
    return 0;
}
