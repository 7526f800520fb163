// The scripts' resource methods: reading, saving text and tables, precompiled chunks, file lists, full paths and
// the model information, against a folder of the test's own.

#include "platform/linux/XdgFolders.h"
#include "tests/dravel/lua/LuaConnectionFixture.h"
#include "tests/support/FileContent.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Diluculum::LuaValue;
using Diluculum::LuaValueList;

// The helpers go straight to the globals object and not through Lua, so a test can prepare or
// check files independently of the method it tries.
class LuaResourceMethods : public DravelTest::cLuaConnectionTest
{
protected:
    LuaResourceMethods() { lua(); }
    void save(const std::string& path, const std::string& bytes)
    {
        // The size comes from the string and not from a terminator, so content with zero bytes is
        // written whole.
        fGlobals->saveRawResource("user", path.c_str(), false, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  false);
    }
    std::string read(const std::string& path)
    {
        std::string out;
        return fGlobals->getTextResource("user", path.c_str(), false, out, false);
    }
    bool exists(const std::string& path) { return fGlobals->resourceExists("user", path.c_str(), false); }
};

TEST_F(LuaResourceMethods, BadArgumentsRaiseTheMethodsText)
{
    // An explicit nil counts as an argument and is refused where a boolean is due or the list is
    // already full. The two save methods raise a text without their name. saveTableResource wants
    // the table as source text, so a real table is refused.
    const struct
    {
        const char* call;
        const char* method;
        const char* text;
    } cases[] = {
        {"getFlatFileList('user')", "getFlatFileList", "getFlatFileList() Bad parameters!"},
        {"getFlatFileList('user', 1)", "getFlatFileList", "getFlatFileList() Bad parameters!"},
        {"getFlatFileList('user', 'txt', nil)", "getFlatFileList", "getFlatFileList() Bad parameters!"},
        {"getFlatFileList('user', 'txt', true, false, false, true)", "getFlatFileList",
         "getFlatFileList() Bad parameters!"},
        {"getRawResource('user', 'a')", "getRawResource", "getRawResource() Bad parameters!"},
        {"getRawResource(1, 'a', false)", "getRawResource", "getRawResource() Bad parameters!"},
        {"getRawResource('user', 'a', false, nil)", "getRawResource", "getRawResource() Bad parameters!"},
        {"getTextResource('user', 'a', 'x')", "getTextResource", "getTextResource() Bad parameters!"},
        {"getTextResource('user', 'a', false, true, true)", "getTextResource", "getTextResource() Bad parameters!"},
        {"getFullPath('user', 'a')", "getFullPath", "getFullPath() Bad parameters!"},
        {"getFullPath('user', 'a', false, 1, true)", "getFullPath", "getFullPath() Bad parameters!"},
        {"getFullPath('user', 'a', false, true, 'x')", "getFullPath", "getFullPath() Bad parameters!"},
        {"saveTextResource('user', 'a', false)", "saveTextResource", "Bad parameters!"},
        {"saveTextResource('user', 'a', false, 1)", "saveTextResource", "Bad parameters!"},
        {"saveTextResource('user', 'a', false, 't', 1)", "saveTextResource", "Bad parameters!"},
        {"saveTableResource('user', 'a', false, {})", "saveTableResource", "Bad parameters!"},
        {"saveTableResource('user', 'a', false, '1', true)", "saveTableResource", "Bad parameters!"},
        {"removeResource('user', 'a')", "removeResource", "removeResource() Bad parameters!"},
        {"removeResource('user', 'a', false, true)", "removeResource", "removeResource() Bad parameters!"},
        {"resourceExists('user', 1, false)", "resourceExists", "resourceExists() Bad parameters!"},
        {"getResourceSize('user', 'a', false, 1)", "getResourceSize", "getResourceSize() Bad parameters!"},
        {"getResourceModifiedTime()", "getResourceModifiedTime", "getResourceModifiedTime() Bad parameters!"},
        {"getResourceHash('user', 'a', nil)", "getResourceHash", "getResourceHash() Bad parameters!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error(std::string("cpp:") + c.call),
                  std::string("Error found when calling '") + c.method + "': " + c.text);
    // The rejected save calls all used this path, and none of them may have written a file.
    EXPECT_FALSE(exists("a"));
}

TEST_F(LuaResourceMethods, MissingResources)
{
    EXPECT_EQ(error("cpp:getRawResource('user', 'gone.bin', false)"),
              "Error found when calling 'getRawResource': getRawResource() no such resource: user gone.bin");
    EXPECT_EQ(error("cpp:getTextResource('user', 'gone.bin', true, false)"),
              "Error found when calling 'getTextResource': getTextResource() no such resource: user gone.bin");
    // Unlike the two reading methods above, these report a missing resource through a second
    // return value and raise nothing. The first value is then 0, an empty string or nil. Removing
    // a missing resource is silent, and select counts 0 results for it.
    const LuaValueList r = run(R"(
        local size, sizeMessage = cpp:getResourceSize('user', 'gone.bin', false)
        local time, timeMessage = cpp:getResourceModifiedTime('user', 'gone.bin', false)
        local hash, hashMessage = cpp:getResourceHash('user', 'gone.bin', false)
        return size, sizeMessage, time, timeMessage, hash == nil, hashMessage,
               cpp:resourceExists('user', 'gone.bin', false), select('#', cpp:removeResource('user', 'gone.bin', false)))");
    const LuaValueList expected = {0,     "getResourceSize() no such resource: user gone.bin",
                                   "",    "getResourceModifiedTime() no such resource: user gone.bin",
                                   true,  "getResourceHash() no such resource: user gone.bin",
                                   false, 0};
    EXPECT_EQ(r, expected);
}

TEST_F(LuaResourceMethods, ReadsBinaryContentAndItsFacts)
{
    // The length is given because the bytes contain zeros; without it the string would end after
    // the a.
    const std::string bytes("a\0b\0\0c", 6);
    save("dir/bin.dat", bytes);
    save("empty.txt", "");
    save("abc.txt", "abc");
    // bin.dat is found by its bare name, though it lies in dir, because the third argument is
    // true. A call in the middle of a return list is cut to one value, so each result keeps its
    // place.
    const LuaValueList r = run(R"(
        return cpp:getRawResource('user', 'dir/bin.dat', false), cpp:getTextResource('user', 'bin.dat', true),
               cpp:getResourceSize('user', 'dir/bin.dat', false), select('#', cpp:getResourceSize('user', 'empty.txt', false)),
               cpp:getResourceSize('user', 'empty.txt', false), cpp:getResourceHash('user', 'abc.txt', false),
               cpp:getResourceModifiedTime('user', 'abc.txt', false), cpp:resourceExists('user', 'abc.txt', false))");
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[0].asString(), bytes);
    EXPECT_EQ(r[1].asString(), bytes);
    EXPECT_EQ(r[2], LuaValue(6));
    // An empty file gives a single result, the size 0. A missing one gives 0 and a message, so the
    // number of results tells them apart.
    EXPECT_EQ(r[3], LuaValue(1));
    EXPECT_EQ(r[4], LuaValue(0));
    // The MD5 digest of the three bytes abc, in lowercase hex.
    EXPECT_EQ(r[5], LuaValue("900150983cd24fb0d6963f7d28e17f72"));
    // The time depends on when the test runs, so only its form is checked.
    EXPECT_TRUE(std::regex_match(r[6].asString(), std::regex(R"(\d{4}-\d\d-\d\d - \d\d-\d\d-\d\d)")))
        << r[6].asString();
    EXPECT_EQ(r[7], LuaValue(true));
}

TEST_F(LuaResourceMethods, SaveTextAppendsOnlyWithExactlyFiveArguments)
{
    run("cpp:saveTextResource('user', 't.txt', false, 'a')");
    // The fifth argument true appends, which makes ab.
    run("cpp:saveTextResource('user', 't.txt', false, 'b', true)");
    EXPECT_EQ(read("t.txt"), "ab");
    // With a sixth argument the flag no longer counts, and the file is replaced by c alone.
    run("cpp:saveTextResource('user', 't.txt', false, 'c', true, 'ignored')");
    EXPECT_EQ(read("t.txt"), "c");
    run("cpp:saveTextResource('user', 't.txt', false, 'd', false)");
    EXPECT_EQ(read("t.txt"), "d");
}

TEST_F(LuaResourceMethods, SaveTableStoresAChunkThatLoadsBackToTheValue)
{
    // The table's source text is compiled and stored as a chunk, and running the loaded chunk
    // gives the value back. An empty source makes a chunk that returns no value at all, hence the
    // count of 0. A successful save returns nothing, so saved is empty.
    const LuaValueList r = run(R"(
        local saved = { cpp:saveTableResource('user', 'table.dat', false, "{ 1, 'two', x = { y = 3 } }") }
        local bytes = cpp:getRawResource('user', 'table.dat', false)
        local value = loadstring(bytes)()
        cpp:saveTableResource('user', 'nothing.dat', false, '')
        local count = select('#', loadstring(cpp:getRawResource('user', 'nothing.dat', false))())
        return #saved, bytes:sub(1, 5), value[1], value[2], value.x.y, count)");
    // A compiled Lua 5.1 chunk starts with the escape byte, the letters Lua and the version byte
    // 0x51. This shows that the file holds compiled code and not the source text.
    const LuaValueList expected = {0, std::string("\x1bLua\x51"), 1, "two", 3, 0};
    EXPECT_EQ(r, expected);

    // A syntax error comes back as a returned string and isn't raised, and the file is not
    // created.
    const LuaValueList failed = run("return cpp:saveTableResource('user', 'bad.dat', false, '{ 1, ')");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].asString(), "[string \"Diluculum Lua chunk\"]:1: unexpected symbol near '<eof>'");
    EXPECT_FALSE(exists("bad.dat"));
}

TEST_F(LuaResourceMethods, PrecompiledChunksLoadOnlyAsTableResourcesThisUserSaved)
{
    // A key of this test's own: other test programs share the test home.
    const DravelTest::cTempDir config;
    // Must be set before the first save, which creates the key file below this folder.
    const DravelTest::cScopedEnv configHome("XDG_CONFIG_HOME", config.str().c_str());
    ASSERT_TRUE(run("return cpp:saveTableResource('user', 't.dat', false, '42')").empty());
    const fs::path key = fs::path(QIM::Xdg::configHome()) / "com.qimaudio" / "table-resources.key";
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The chunk and the key are kept in memory, because each case below overwrites both files.
    const std::string saved = read("t.dat");
    const std::string keyBytes = DravelTest::fileContent(key);
    struct cCase
    {
        const char* fLabel;
        std::string fBytes;
        std::string fKey;
    } const cases[] = {
        {"as saved", saved, keyBytes},
        {"a byte of the chunk changed", saved.substr(0, 20) + char(saved[20] ^ 1) + saved.substr(21), keyBytes},
        {"without its seal", saved.substr(0, saved.size() - 32), keyBytes},
        {"dumped by a script", run("return string.dump(function() return 42 end)").at(0).asString(), keyBytes},
        {"sealed with another key", saved, std::string(32, 'k')},
    };
    for (const cCase& c : cases) {
        SCOPED_TRACE(c.fLabel);
        fs::remove(key);
        // The stream is a temporary that closes at the end of the statement, so the key is
        // complete on disk before it is used.
        std::ofstream(key, std::ios::binary) << c.fKey;
        // A newly written file may be readable by others, depending on the umask. The key would
        // then be refused for its permissions, and the case would not test what its label says.
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
        save("t.dat", c.fBytes);
        // Gives the chunk's result if it loaded and the loader's message if not, so one comparison
        // covers both outcomes.
        const LuaValueList loaded =
            run("local f, e = loadstring(cpp:getRawResource('user', 't.dat', false)) return f and f() or e");
        EXPECT_EQ(loaded,
                  LuaValueList{c.fLabel == std::string("as saved") ? LuaValue(42)
                                                                   : LuaValue("attempt to load a precompiled chunk")});
    }

    // A key that others may read is no secret: nothing is sealed or opened with it.
    fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
    // Read access for the group alone is enough for a refusal. The save reports it as a returned
    // message and raises nothing.
    EXPECT_EQ(run("return cpp:saveTableResource('user', 't.dat', false, '42')"),
              LuaValueList{"table resource key " + key.string() + " is not a private key file of this user"});
}

TEST_F(LuaResourceMethods, FlatFileListLeavesItsTableInAGlobal)
{
    save("b.txt", "");
    // The ending is in capitals and must still match txt.
    save("sub/a.TXT", "");
    save("c.lua", "");
    EXPECT_TRUE(run("return cpp:getFlatFileList('user', 'txt')").empty());
    // Without further arguments, files in subfolders are listed too, by their bare names and in
    // sorted order.
    EXPECT_EQ(run("return unpack(_getFlatFileListReturn)"), (LuaValueList{"a.TXT", "b.txt"}));
    // A semicolon separates the endings. With these flags the entries are paths relative to the
    // domain folder, so sub/a.TXT now sorts last.
    run("cpp:getFlatFileList('user', 'txt;lua', false, true, false)");
    EXPECT_EQ(run("return unpack(_getFlatFileListReturn)"), (LuaValueList{"b.txt", "c.lua", "sub/a.TXT"}));
    // A search without a match must replace the earlier list with an empty table, so that a script
    // can't take the old entries for new ones.
    run("cpp:getFlatFileList('user', 'wav')");
    EXPECT_EQ(run("return type(_getFlatFileListReturn), #_getFlatFileListReturn"), (LuaValueList{"table", 0}));
}

TEST_F(LuaResourceMethods, FullPathAndItsOnDiskSpelling)
{
    const fs::path user = fGlobals->domainFolder("user");
    save("real.txt", "x");
    fs::create_symlink(user / "real.txt", user / "link.txt");
    // The folder itself may be reached through a link, so the expected path is resolved as well
    // and not put together by hand.
    const std::string real = fs::canonical(user / "real.txt").string();
    // Only the fifth argument makes the method follow the link to real.txt. A missing file has
    // nothing to resolve and gives its plain path, with or without the flag.
    const LuaValueList r = run(R"(
        return cpp:getFullPath('user', 'missing.txt', false), cpp:getFullPath('user', 'link.txt', false, true, false),
               cpp:getFullPath('user', 'link.txt', false, false, true),
               cpp:getFullPath('user', 'missing.txt', false, false, true))");
    const LuaValueList expected = {(user / "missing.txt").string(), (user / "link.txt").string(), real,
                                   (user / "missing.txt").string()};
    EXPECT_EQ(r, expected);
}

TEST_F(LuaResourceMethods, ModelInformationIgnoresItsArguments)
{
    const LuaValueList before = run("return cpp:getModelObjectCount(1, 'x'), cpp:hasRestarted({})");
    // Adding an object and setting the flag between the two runs shows that the methods read the
    // current state on each call.
    fStore->create("Extra", 0);
    fGlobals->setRestarted(true);
    const LuaValueList after = run("return cpp:getModelObjectCount(), cpp:hasRestarted(nil, 2), cpp:modelDebugDump(1)");
    // The first run came before Extra was created, so it saw one object fewer than there are now.
    EXPECT_EQ(before, (LuaValueList{fStore->getObjectCount() - 1, false}));
    // Two values for three calls: modelDebugDump returns nothing and leaves its result in the file
    // read next.
    EXPECT_EQ(after, (LuaValueList{fStore->getObjectCount(), true}));
    const std::string dump = read("Settings/model_debug.txt");
    EXPECT_EQ(dump.rfind("InstanceId,", 0), 0u) << dump;
    // The dump has one line for each object, with its name and value. The line breaks on both
    // sides make sure that the whole line matches.
    EXPECT_NE(dump.find("\nExtra,0\n"), std::string::npos) << dump;
}

TEST_F(LuaResourceMethods, TheTestDoubleRefusesPathsOutsideItsFolder)
{
    // The four calls try to leave the folder in different ways: a parent step at the start, parent
    // steps after a subfolder, an absolute path, and a domain name that is itself a parent step.
    for (const char* call : {"cpp:saveTextResource('user', '../outside.txt', false, 'x')",
                             "cpp:removeResource('user', 'a/../../..', false)",
                             "cpp:getFullPath('user', '/etc/passwd', false)", "cpp:resourceExists('..', 'x', false)"})
        EXPECT_NE(error(call).find("cFolderGlobals refuses a path outside its folder"), std::string::npos) << call;
    EXPECT_FALSE(fs::exists(fGlobals->domainFolder("user").parent_path() / "outside.txt"));
    // A parent step that stays inside the folder is allowed. It is resolved in the result, so
    // a/../b.txt becomes b.txt, although no folder a exists.
    EXPECT_EQ(run("return cpp:getFullPath('user', 'a/../b.txt', false)"),
              (LuaValueList{(fGlobals->domainFolder("user") / "b.txt").string()}));
}

} // namespace
