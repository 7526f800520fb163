// The trust check over a tree under /tmp (root's sticky folder, so the test's own folders pass the owner rule
// when they belong to the test's user) with throwaway pairs made here.

#include "helpertool/trust/TrustChecker.h"

#include "helpertool/trust/Signature.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustSigning.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using DravelTest::cSigningPair;

// What a case of the table changes, and where.
struct cTree
{
    fs::path root;
    std::string program;
};

class TrustedTree : public testing::Test
{
protected:
    TrustedTree()
    {
        fs::create_directory(fRoot / "bin");
        fProgram = (fRoot / "bin" / "program").string();
        std::ofstream(fProgram) << "program bytes\n";
        chmod(fProgram.c_str(), 0755);
        DravelTest::signFile(fProgram, fPair.privatePem);
    }

    QIM::cTrustPolicy policy() const { return {fPair.publicPem, {0, geteuid()}}; }

    // The program as a signed "#!" script with that first line.
    void script(const std::string& firstLine)
    {
        std::ofstream(fProgram) << firstLine << "\necho script\n";
        DravelTest::signFile(fProgram, fPair.privatePem);
    }

    // The check's answer and reason for path.
    std::string failureOf(const std::string& path, const QIM::cTrustPolicy& with)
    {
        std::string failure;
        const int fd = QIM::openTrustedExecutable(path, with, failure);
        if (fd >= 0) {
            close(fd);
            return "trusted";
        }
        return failure;
    }

    static const cSigningPair& otherPair()
    {
        static const cSigningPair sOther = DravelTest::makeSigningPair();
        return sOther;
    }

    cSigningPair fPair = DravelTest::makeSigningPair();
    DravelTest::cTempDir fDir{"/tmp"};
    fs::path fRoot = fDir.path();
    std::string fProgram;
};

TEST_F(TrustedTree, OnlyASignedFileInCheckedFoldersIsTrusted)
{
    const struct
    {
        const char* name;
        std::function<void(const cTree&)> change;
        std::function<std::string(const cTree&)> expected;
    } cases[] = {
        {"good", [](const cTree&) {}, [](const cTree&) { return std::string("trusted"); }},
        {"one byte flipped",
         [](const cTree& t) {
             std::fstream file(t.program, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(3);
             file.put('X');
         },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"signed with another key", [](const cTree& t) { DravelTest::signFile(t.program, otherPair().privatePem); },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"no signature", [](const cTree& t) { fs::remove(t.program + ".sig"); },
         [](const cTree& t) { return "no signature file beside " + t.program; }},
        {"empty signature", [](const cTree& t) { std::ofstream(t.program + ".sig", std::ios::trunc); },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"63-byte signature", [](const cTree& t) { fs::resize_file(t.program + ".sig", 63); },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"signature with a byte more",
         [](const cTree& t) { std::ofstream(t.program + ".sig", std::ios::app | std::ios::binary) << 'x'; },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"a megabyte of signature", [](const cTree& t) { fs::resize_file(t.program + ".sig", 1 << 20); },
         [](const cTree& t) { return "bad signature of " + t.program; }},
        {"signature is a link",
         [](const cTree& t) {
             fs::rename(t.program + ".sig", t.root / "sig");
             fs::create_symlink(t.root / "sig", t.program + ".sig");
         },
         [](const cTree& t) { return "no signature file beside " + t.program; }},
        {"group-writable file", [](const cTree& t) { chmod(t.program.c_str(), 0775); },
         [](const cTree& t) { return t.program + " is writable by group or others"; }},
        {"world-writable parent", [](const cTree& t) { chmod((t.root / "bin").c_str(), 0777); },
         [](const cTree& t) { return (t.root / "bin").string() + " is writable by group or others"; }},
        {"sticky world-writable parent of the test's user",
         [](const cTree& t) { chmod((t.root / "bin").c_str(), 01777); },
         [](const cTree& t) {
             return geteuid() == 0 ? std::string("trusted")
                                   : (t.root / "bin").string() + " is writable by group or others";
         }},
        {"file of another user", [](const cTree& t) { ASSERT_EQ(chown(t.program.c_str(), 65534, 65534), 0); },
         [](const cTree& t) { return t.program + " is owned by uid 65534"; }},
        {"folder of another user", [](const cTree& t) { ASSERT_EQ(chown((t.root / "bin").c_str(), 65534, 65534), 0); },
         [](const cTree& t) { return (t.root / "bin").string() + " is owned by uid 65534"; }},
        {"file is a link",
         [](const cTree& t) {
             fs::rename(t.program, t.root / "bin" / "real");
             fs::create_symlink(t.root / "bin" / "real", t.program);
         },
         [](const cTree& t) { return "cannot open " + t.program + ": Too many levels of symbolic links"; }},
        {"folder on the way is a link",
         [](const cTree& t) {
             fs::rename(t.root / "bin", t.root / "real");
             fs::create_directory_symlink(t.root / "real", t.root / "bin");
         },
         [](const cTree& t) { return "cannot open " + (t.root / "bin").string() + ": Not a directory"; }},
        {"a folder in the file's place",
         [](const cTree& t) {
             fs::remove(t.program);
             fs::create_directory(t.program);
         },
         [](const cTree& t) { return t.program + " is not a regular file"; }},
        {"a named pipe in the file's place",
         [](const cTree& t) {
             fs::remove(t.program);
             mkfifo(t.program.c_str(), 0755);
         },
         [](const cTree& t) { return t.program + " is not a regular file"; }},
        // The kernel opens a "#!" program's interpreter by its path at every start.
        {"interpreter of root", [this](const cTree&) { script("#!/usr/bin/bash"); },
         [](const cTree&) { return std::string("trusted"); }},
        {"interpreter after a blank, with an argument", [this](const cTree&) { script("#! /usr/bin/bash -e"); },
         [](const cTree&) { return std::string("trusted"); }},
        {"interpreter of another user",
         [this](const cTree& t) {
             const std::string interpreter = (t.root / "bin" / "interp").string();
             std::ofstream(interpreter) << "interpreter bytes\n";
             chmod(interpreter.c_str(), 0755);
             ASSERT_EQ(chown(interpreter.c_str(), 65534, 65534), 0);
             script("#!" + interpreter);
         },
         [](const cTree& t) {
             const std::string interpreter = (t.root / "bin" / "interp").string();
             return "interpreter " + interpreter + " of " + t.program + " is not trusted: " + interpreter +
                    " is owned by uid 65534";
         }},
        {"interpreter in a group-writable folder",
         [this](const cTree& t) {
             fs::create_directory(t.root / "shared");
             chmod((t.root / "shared").c_str(), 0775);
             fs::copy_file("/usr/bin/bash", t.root / "shared" / "bash");
             script("#!" + (t.root / "shared" / "bash").string() + " -e");
         },
         [](const cTree& t) {
             return "interpreter " + (t.root / "shared" / "bash").string() + " of " + t.program +
                    " is not trusted: " + (t.root / "shared").string() + " is writable by group or others";
         }},
        {"interpreter through a link",
         [this](const cTree& t) {
             fs::create_symlink("/usr/bin/bash", t.root / "bin" / "sh");
             script("#!" + (t.root / "bin" / "sh").string());
         },
         [](const cTree& t) {
             const std::string link = (t.root / "bin" / "sh").string();
             return "interpreter " + link + " of " + t.program + " is not trusted: cannot open " + link +
                    ": Too many levels of symbolic links";
         }},
        {"interpreter found through PATH", [this](const cTree&) { script("#!/usr/bin/env bash"); },
         [](const cTree& t) {
             return "interpreter /usr/bin/env of " + t.program + " is not trusted: it looks its program up in PATH";
         }},
        {"relative interpreter", [this](const cTree&) { script("#!bash"); },
         [](const cTree& t) {
             return "interpreter bash of " + t.program + " is not trusted: not an absolute path of a file: bash";
         }},
        {"interpreter whose own interpreter is another user's",
         [this](const cTree& t) {
             const std::string inner = (t.root / "bin" / "inner").string();
             std::ofstream(inner) << "interpreter bytes\n";
             ASSERT_EQ(chown(inner.c_str(), 65534, 65534), 0);
             std::ofstream(t.root / "bin" / "outer") << "#!" << inner << "\n";
             script("#!" + (t.root / "bin" / "outer").string());
         },
         [](const cTree& t) {
             const std::string inner = (t.root / "bin" / "inner").string();
             return "interpreter " + inner + " of " + (t.root / "bin" / "outer").string() +
                    " is not trusted: " + inner + " is owned by uid 65534";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fRoot);
        fs::create_directories(fRoot / "bin");
        chmod(fRoot.c_str(), 0700);
        std::ofstream(fProgram) << "program bytes\n";
        chmod(fProgram.c_str(), 0755);
        DravelTest::signFile(fProgram, fPair.privatePem);
        const cTree tree{fRoot, fProgram};
        c.change(tree);
        EXPECT_EQ(failureOf(fProgram, policy()), c.expected(tree));
        int descriptor = 0;
        const int answer = QIM::executableIsTrusted(fProgram, policy(), descriptor);
        EXPECT_EQ(answer, c.expected(tree) == "trusted" ? 1 : -1);
        EXPECT_EQ(descriptor < 0, answer < 0);
        if (descriptor >= 0)
            close(descriptor);
    }
}

TEST_F(TrustedTree, PathsAndPoliciesThatTrustNothing)
{
    const struct
    {
        std::string path;
        QIM::cTrustPolicy policy;
        std::string expected;
    } cases[] = {
        {"bin/program", policy(), "not an absolute path of a file: bin/program"},
        {fProgram + "/", policy(), "not an absolute path of a file: " + fProgram + "/"},
        {(fRoot / "bin" / ".." / "bin" / "program").string(), policy(),
         "not an absolute path of a file: " + (fRoot / "bin" / ".." / "bin" / "program").string()},
        {"/", policy(), "not an absolute path of a file: /"},
        {(fRoot / "bin" / "missing").string(), policy(),
         "cannot open " + (fRoot / "bin" / "missing").string() + ": No such file or directory"},
        // A build configured without a key trusts nothing.
        {fProgram, {"", {0, geteuid()}}, "bad signature of " + fProgram},
        {fProgram, {"not a key", {0, geteuid()}}, "bad signature of " + fProgram},
        // The release policy accepts only root's files and the build's key.
        {fProgram, QIM::releaseTrustPolicy(),
         geteuid() == 0 ? "bad signature of " + fProgram
                        : fRoot.string() + " is owned by uid " + std::to_string(geteuid())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.path, c.policy), c.expected) << c.path;
}

TEST_F(TrustedTree, TheBuildKeyIsCompiledInAndTheReleaseScriptSignsForIt)
{
    EXPECT_EQ(QIM::trustedPublicKey(), DravelTest::buildSigningPair().publicPem);
    EXPECT_EQ(failureOf(fProgram, QIM::testTrustPolicy()), "bad signature of " + fProgram);
    const std::string sign = std::string(DRAVEL_SIGN_SCRIPT) + " " + DRAVEL_TRUST_TEST_PRIVATE_KEY + " " + fProgram;
    ASSERT_EQ(std::system(sign.c_str()), 0);
    EXPECT_EQ(failureOf(fProgram, QIM::testTrustPolicy()), "trusted");
}

// Whoever reads a build folder can sign with its throwaway key: only the test programs trust it.
TEST_F(TrustedTree, OnlyTestProgramsCarryTheThrowawayKey)
{
    const std::string& pem = DravelTest::buildSigningPair().publicPem;
    const size_t start = pem.find('\n') + 1;
    const std::string keyLine = pem.substr(start, pem.find('\n', start) - start);
    ASSERT_GT(keyLine.size(), 40u) << pem;
    const auto carries = [&](const char* program) {
        std::ifstream in(program, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}).find(keyLine) != std::string::npos;
    };
    EXPECT_FALSE(carries(DRAVEL_RUN_VERIFIED_RELEASE));
    EXPECT_FALSE(carries(DRAVEL_HELPER_TOOL_PROGRAM));
    EXPECT_TRUE(carries(DRAVEL_RUN_VERIFIED));
}

TEST_F(TrustedTree, TheDescriptorKeepsTheCheckedBytesWhenThePathIsSwapped)
{
    std::string failure;
    const int fd = QIM::openTrustedExecutable(fProgram, policy(), failure);
    ASSERT_GE(fd, 0) << failure;
    std::ofstream(fRoot / "bin" / "other") << "other bytes\n";
    fs::rename(fRoot / "bin" / "other", fProgram);
    char bytes[64] = {};
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), 14);
    EXPECT_EQ(std::string(bytes), "program bytes\n");
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// A file's access control list as the kernel stores it: the owner rwx, uid 65534 rw-, the group r-x, the mask
// (the most any named entry gets), others r-x.
std::string aclGrantingNobodyWrite(unsigned mask)
{
    std::string acl;
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    const uint32_t none = 0xFFFFFFFF;
    for (const auto& [tag, perm, id] :
         {std::tuple{0x01u, 7u, none}, std::tuple{0x02u, 6u, 65534u}, std::tuple{0x04u, 5u, none},
          std::tuple{0x10u, mask, none}, std::tuple{0x20u, 5u, none}}) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

// What a root start opens: the file itself when only root can change its bytes, else a sealed copy of them.
TEST_F(TrustedTree, ARootStartOpensBytesOnlyRootCanChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs files of root and of another user";
    const auto own = [](uid_t owner, mode_t mode) {
        return [=](const std::string& path) {
            ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
        };
    };
    const auto acl = [](unsigned mask) {
        return [=](const std::string& path) {
            const std::string bytes = aclGrantingNobodyWrite(mask);
            ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
                << std::strerror(errno);
        };
    };
    const struct
    {
        const char* name;
        std::function<void(const std::string&)> change;
        bool copied;
        mode_t mode; // of what is opened
    } cases[] = {
        {"root's", own(0, 0755), false, 0755},
        {"root's, set-id", own(0, 04755), false, 04755},
        {"another user's, set-id", own(65534, 04755), true, 0755},
        {"root's, group-writable", own(0, 0775), true, 0775},
        {"root's, writable by others", own(0, 0757), true, 0757},
        {"root's, an ACL lets another user write", acl(6), true, 0765},
        {"root's, an ACL whose mask keeps another user from writing", acl(4), false, 0745},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(fProgram, std::ios::trunc) << "program bytes\n";
        ASSERT_EQ(chmod(fProgram.c_str(), 0755), 0);
        c.change(fProgram);
        struct stat file
        {};
        ASSERT_EQ(stat(fProgram.c_str(), &file), 0);
        const int fd = QIM::openProgramForRoot(fProgram);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat opened
        {};
        ASSERT_EQ(fstat(fd, &opened), 0);
        EXPECT_EQ(opened.st_ino != file.st_ino, c.copied);
        EXPECT_EQ(opened.st_mode & 07777, c.mode);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fd, F_GET_SEALS), c.copied ? F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL : -1);
        char bytes[64] = {};
        EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), 14);
        EXPECT_EQ(std::string(bytes), "program bytes\n");
        close(fd);
        fs::remove(fProgram);
    }
}

TEST_F(TrustedTree, ARootStartOpensNoLinkNorAnythingButARegularFile)
{
    fs::create_directory_symlink(fRoot / "bin", fRoot / "linked");
    fs::create_symlink(fProgram, fRoot / "bin" / "link");
    fs::create_directory(fRoot / "bin" / "folder");
    mkfifo((fRoot / "bin" / "pipe").c_str(), 0755);
    const struct
    {
        std::string path;
        int error;
    } cases[] = {
        {(fRoot / "bin" / "link").string(), ELOOP},
        {(fRoot / "linked" / "program").string(), ENOTDIR},
        {"bin/program", EINVAL},
        {(fRoot / "bin" / "." / "program").string(), EINVAL},
        {(fRoot / "bin" / "missing").string(), ENOENT},
        {(fRoot / "bin" / "folder").string(), EACCES},
        {(fRoot / "bin" / "pipe").string(), EACCES},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(QIM::openProgramForRoot(c.path), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
}

TEST_F(TrustedTree, SafeUserFolders)
{
    fs::create_directories(fRoot / "user" / "sub");
    fs::create_directory(fRoot / "shared");
    chmod((fRoot / "shared").c_str(), 0775);
    fs::create_directory(fRoot / "nobody");
    ASSERT_EQ(chown((fRoot / "nobody").c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(fRoot / "user", fRoot / "link");
    const uid_t me = geteuid();
    const std::string user = (fRoot / "user").string();
    const struct
    {
        std::string folder;
        uid_t owner;
        bool safe;
    } cases[] = {
        {user, me, true},
        {user + "/", me, true},
        {user + "//", me, true},
        {user + "/sub", me, true},
        {"/", 0, true},
        {"", me, false},
        {"user", me, false},
        {(fRoot / "missing").string(), me, false},
        {fProgram, me, false},
        {(fRoot / "link").string(), me, false},
        {user + std::string("\0/link", 6), me, false},
        {(fRoot / "link" / "sub").string(), me, false},
        {user + "/../user", me, false},
        {user + "/./sub", me, false},
        {(fRoot / "user//sub").string(), me, false},
        {(fRoot / "shared").string(), me, false},
        // Another user's folder: root would write where the asking user may not. A root peer may name any.
        {user, me + 1, false},
        {(fRoot / "nobody").string(), 65534, true},
        {(fRoot / "nobody").string(), 0, true},
        {"/", 65534, false},
    };
    for (const auto& c : cases) {
        uid_t owner = 12345;
        EXPECT_EQ(QIM::isSafeUserFolder(c.folder, c.owner, &owner), c.safe) << c.folder << " for uid " << c.owner;
        if (c.safe) {
            struct stat status
            {};
            stat(c.folder.c_str(), &status);
            EXPECT_EQ(owner, status.st_uid) << c.folder;
        }
    }
}

} // namespace
