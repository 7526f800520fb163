// The helper tool's check of the command line it hands the root helper copy, over a small tree of folders made
// once under /tmp: "@" in the input stands for the tree, whose folders are "a", "a b" (a blank inside), "g"
// (group-writable), "link" (a link to "a") and "a/sub". The first byte picks the asking user: the fuzzer's own,
// root or 65534. Property: an accepted line consists of known keys only, and both folders it names are existing
// folders reached without a link, not writable by group or others, and the asking user's (any for root).

#include "helpertool/trust/HelperCommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removed again when the fuzzer ends.
struct cTree
{
    cTree()
    {
        char pattern[] = "/tmp/dravel-fuzz-line-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/a/sub");
        std::filesystem::create_directories(root + "/a b");
        std::filesystem::create_directories(root + "/g");
        chmod((root + "/g").c_str(), 0775);
        std::filesystem::create_directory_symlink(root + "/a", root + "/link");
    }
    ~cTree()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

const std::string& tree()
{
    static const cTree sTree;
    return sTree.root;
}

void requireCheckedFolder(const std::string& folder, uid_t peer)
{
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved)
        std::abort();
    std::string written = folder;
    while (written.size() > 1 && written.back() == '/')
        written.pop_back();
    const bool same = written == resolved;
    std::free(resolved);
    struct stat status
    {};
    if (!same || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (peer != 0 && status.st_uid != peer))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uid_t peers[] = {geteuid(), 0, 65534};
    const uid_t peer = peers[data[0] % 3];
    std::string line;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '@')
            line += tree();
        else
            line.push_back(static_cast<char>(data[i]));
    }
    QIM::cHelperCommandLineFolders folders;
    if (!QIM::commandLineIsSafe(line, peer, &folders))
        return 0;
    std::vector<std::string> tokens;
    QIM::appendCommandLineTokens(line, tokens);
    for (const std::string& token : tokens) {
        bool known = token == "runinbackground";
        for (std::string_view key : {QIM::kAppModeKey, QIM::kMainAppLockIdKey, QIM::kUserDirKey, QIM::kLogsDirKey})
            known = known || token.compare(0, key.size(), key) == 0;
        if (!known)
            std::abort();
    }
    requireCheckedFolder(folders.userDir, peer);
    requireCheckedFolder(folders.logsDir, peer);
    return 0;
}
