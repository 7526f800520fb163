// The cloud-text procs through a window, against a recording TLS server as the endpoint, with the window's idle
// ticks set by the test: the rate limit and its seed, local copies and stamps, the listing published to the
// scripts, the form body and download paths as sent, and listing replies that try to leave their folder or run
// Lua.

#include "dravel/DravelGUI/procs/CloudTextProcs.h"

#include "dravel/DravelGUI/procs/CloudListing.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "tests/dravel/DravelGUI/procs/NetworkProcsFixture.h"
#include "tests/dravel/DravelGUI/procs/cCloudTextCacheTestAccess.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using tRows = std::vector<std::pair<std::string, int>>;

const int kMinute = 60 * 60;    // idle ticks at the test's rate of 60 per second
const int kInterval = 120 * 60; // the listing interval in idle ticks

// The rows a "SharedPresetsList" text gives when a Lua state evaluates it, in order.
tRows evaluateList(const std::string& text)
{
    Diluculum::LuaState lua(false);
    const LuaValueList results = lua.doString("return " + text);
    EXPECT_EQ(lua.getGlobal("pwned").type(), LUA_TNIL) << text;
    tRows rows;
    const auto& table = results.at(0).asTable();
    for (size_t k = 1; k <= table.size(); ++k) {
        const auto& row = table.at(LuaValue(static_cast<double>(k))).asTable();
        EXPECT_EQ(row.size(), 2u);
        rows.emplace_back(row.at(LuaValue(1.0)).asString(), static_cast<int>(row.at(LuaValue(2.0)).asNumber()));
    }
    return rows;
}

class CloudText : public cNetworkProcsTest
{
protected:
    CloudText()
    {
        const int product = fStore->create("StateProductName", 1);
        fStore->setData(product, "My Prod", -1);
        fStore->setFloat(fStore->create("DravelIdleRate", 0), 60.0f);
        fWindow = makeWindow();
        cCloudTextCacheTestAccess::setIdleTick(cGUIProcsState::of(*fWindow).cloudText(), [this] { return fTick; });
    }

    // The endpoint: the TLS server, trusted.
    void endpoint()
    {
        trustTestCA();
        save("app", "Settings/endpoints.csv", std::string(kCloudTextSetting) + "," + tls().url("/") + "\n");
    }
    void listing(const std::string& reply) { tls().route(kCloudTextListingPath, cRoute::text(200, reply)); }
    void remoteFile(const std::string& encodedPath, const std::string& text)
    {
        tls().route(std::string(kCloudTextFilesPath) + "My%20Prod/" + encodedPath, cRoute::text(200, text));
    }
    std::vector<std::string> get(const std::string& folder, const std::string& name)
    {
        std::vector<std::string> texts;
        for (const LuaValue& result : call(*fWindow, "getTextResourceInCloud", {folder, name}))
            texts.push_back(result.asString());
        return texts;
    }
    std::filesystem::path userPath(const std::string& path) { return fNetGlobals->domainFolder("user") / path; }
    std::string userFile(const std::string& path)
    {
        std::ifstream in(userPath(path), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The targets the endpoint received, in order.
    std::vector<std::string> targets()
    {
        std::vector<std::string> out;
        for (const cRecordedRequest& request : tls().requests())
            out.push_back(request.fTarget);
        return out;
    }

    int fTick = 0;
    std::unique_ptr<cTestWindow> fWindow;
};

const std::string kList = kCloudTextListingPath;

TEST_F(CloudText, FirstReadOfAFolderSendsNothingAndReadsTheLocalCopy)
{
    endpoint();
    listing("7,a.txt\n");
    struct cCase
    {
        const char* folder;
        const char* local; // nullptr: none
        const char* stamp; // nullptr: none
        std::vector<std::string> results;
    };
    const cCase cases[] = {
        {"F1", nullptr, nullptr, {}},  {"F2", "mine", nullptr, {"mine"}},      {"F3", "mine", "5", {}},
        {"F4", "mine", "0", {"mine"}}, {"F5", "mine", "local file", {"mine"}},
    };
    for (const cCase& c : cases) {
        const std::string folder = c.folder;
        if (c.local)
            save("user", (folder + "/a.txt").c_str(), c.local);
        if (c.stamp)
            save("user", (folder + "/SyncInfo/a.txt.stamp").c_str(), c.stamp);
        EXPECT_EQ(get(folder, "a.txt"), c.results) << folder;
    }
    EXPECT_EQ(tls().connectionCount(), 0u);
}

TEST_F(CloudText, ListedFilesComeFromTheLocalCopyOrADownload)
{
    endpoint();
    listing("7,a.txt\r\n9,b.txt\n");
    remoteFile("Kits/a.txt", "remote a");
    remoteFile("Kits/b.txt", "remote b");
    save("user", "Kits/a.txt", "local a");
    save("user", "Kits/SyncInfo/a.txt.stamp", "7");
    save("user", "Kits/b.txt", "local b");
    save("user", "Kits/SyncInfo/b.txt.stamp", "local file");
    // Not listed yet, and the local copy has a valid stamp: nothing.
    EXPECT_EQ(get("Kits", "a.txt"), std::vector<std::string>{});
    fTick = 1;
    // The stamp matches the listing: no download.
    EXPECT_EQ(get("Kits", "a.txt"), std::vector<std::string>{"local a"});
    EXPECT_EQ(targets(), std::vector<std::string>{kList});
    // "local file" is no valid stamp: downloaded, then the copy just written read back too.
    EXPECT_EQ(get("Kits", "b.txt"), (std::vector<std::string>{"remote b", "remote b"}));
    EXPECT_EQ(userFile("Kits/SyncInfo/b.txt.stamp"), "9");
    // An older stamp: downloaded once.
    save("user", "Kits/SyncInfo/a.txt.stamp", "6");
    EXPECT_EQ(get("Kits", "a.txt"), std::vector<std::string>{"remote a"});
    EXPECT_EQ(userFile("Kits/a.txt"), "remote a");
    EXPECT_EQ(userFile("Kits/SyncInfo/a.txt.stamp"), "7");
    EXPECT_EQ(targets(), (std::vector<std::string>{kList, "/sw-web-test2/My%20Prod/Kits/b.txt",
                                                   "/sw-web-test2/My%20Prod/Kits/a.txt"}));
    // A failed download falls back to the local copy, and to the missing-file error without one.
    tls().route("/sw-web-test2/My%20Prod/Kits/a.txt", cRoute::text(404, "gone"));
    save("user", "Kits/SyncInfo/a.txt.stamp", "local file");
    EXPECT_EQ(get("Kits", "a.txt"), std::vector<std::string>{"remote a"});
    std::filesystem::remove(userPath("Kits/a.txt"));
    EXPECT_NE(failure(*fWindow, "getTextResourceInCloud", {"Kits", "a.txt"}), "no error");
}

TEST_F(CloudText, ListingsOfAFolderGoOutOncePerIntervalOfIdleTicks)
{
    endpoint();
    listing("1,a.txt\n");
    fTick = 100;
    get("Kits", "x.txt");
    EXPECT_EQ(targets().size(), 0u);
    fTick = 200;
    get("Kits", "x.txt");
    EXPECT_EQ(targets().size(), 1u);
    fTick = 300;
    get("Kits", "x.txt");
    EXPECT_EQ(targets().size(), 1u);
    fTick = 200 + kInterval;
    call(*fWindow, "nimbrel", {"Kits"});
    EXPECT_EQ(targets().size(), 1u);
    fTick = 201 + kInterval;
    call(*fWindow, "nimbrel", {"Kits"});
    EXPECT_EQ(targets().size(), 2u);
    // A folder never read is not listed at all.
    call(*fWindow, "nimbrel", {"Other"});
    EXPECT_EQ(targets().size(), 2u);
}

TEST_F(CloudText, TheSharedPresetsFolderIsListedAtOnceAfterTheWindowIsMade)
{
    endpoint();
    listing("3,\"a \"\"quoted\"\" name\"\n4,b\n3,b\n");
    call(*fWindow, "nimbrel", {"Shared Presets"});
    EXPECT_EQ(targets(), std::vector<std::string>{kList});
    // Both rows of a name are published, with the first row's stamp, which the cache keeps.
    EXPECT_EQ(text("SharedPresetsList"), "{  { \"a \\034quoted\\034 name\", 3}, { \"b\", 4}, { \"b\", 4},  }");
    remoteFile("Shared%20Presets/b", "bee");
    EXPECT_EQ(get("Shared Presets", "b"), std::vector<std::string>{"bee"});
    EXPECT_EQ(userFile("Shared Presets/SyncInfo/b.stamp"), "4");
    fTick = kMinute;
    call(*fWindow, "nimbrel", {"Shared Presets"});
    EXPECT_EQ(targets().size(), 2u);
}

TEST_F(CloudText, SaveUploadsAnEncodedFormAndStoresTheLocalCopy)
{
    endpoint();
    listing("5,other.txt\n");
    const std::string name = "a&b+c%d=e f.txt";
    const std::string data = "x&y+z%w=v\r\nsecond line\n";
    call(*fWindow, "saveTextResourceInCloud", {"Never Read", name, 0.0, data});
    const auto requests = tls().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(decodeForm(requests[0].fBody),
              (std::map<std::string, std::string>{
                  {"product", "My Prod"}, {"domain", "Never Read"}, {"filename", name}, {"data", data}}));
    // The folder had no entry: the reply is dropped.
    EXPECT_EQ(text("SharedPresetsList"), "");
    EXPECT_EQ(userFile("Never Read/" + name), data);
    EXPECT_EQ(userFile("Never Read/SyncInfo/" + name + ".stamp"), "local file");
    // Now the folder has an entry: a save refreshes its listing at once.
    call(*fWindow, "saveTextResourceInCloud", {"Never Read", "n.txt", 0.0, "t"});
    EXPECT_EQ(text("SharedPresetsList"), "{  { \"other.txt\", 5},  }");
}

TEST_F(CloudText, DownloadPathsArePercentEncodedPerSegment)
{
    endpoint();
    listing("2,my preset+1#2.txt\n");
    remoteFile("Shared%20Presets/my%20preset%2B1%232.txt", "text");
    call(*fWindow, "nimbrel", {"Shared Presets"});
    EXPECT_EQ(get("Shared Presets", "my preset+1#2.txt"), std::vector<std::string>{"text"});
    EXPECT_EQ(targets().back(), "/sw-web-test2/My%20Prod/Shared%20Presets/my%20preset%2B1%232.txt");
}

TEST_F(CloudText, NothingTravelsWithoutAnHttpsEndpoint)
{
    fServer.route(kCloudTextListingPath, cRoute::text(200, "1,a.txt\n"));
    for (const std::string& endpoints :
         {std::string(), "cloudText," + fServer.url("/") + "\n", std::string("other,x\n")}) {
        save("app", "Settings/endpoints.csv", endpoints);
        fTick += kInterval + 1;
        call(*fWindow, "nimbrel", {"Shared Presets"});
        EXPECT_EQ(text("SharedPresetsList"), "{   }");
    }
    EXPECT_EQ(fServer.connectionCount(), 0u);
    // Nor after a redirect to http.
    endpoint();
    tls().route(kCloudTextListingPath, cRoute::redirect(fServer.url(kCloudTextListingPath)));
    fTick += kInterval + 1;
    call(*fWindow, "nimbrel", {"Shared Presets"});
    EXPECT_EQ(tls().requests().size(), 1u);
    EXPECT_EQ(fServer.connectionCount(), 0u);
    EXPECT_EQ(text("SharedPresetsList"), "{   }");
}

TEST_F(CloudText, HostileListingNamesNeitherReachTheDiskNorRunLua)
{
    endpoint();
    const std::string reply = std::string("1,../escape.txt\n2,/etc/x\n3,a\\b\n4,..\n5,.\n6,\"line\nbreak\"\n") +
                              std::string("7,\"nul\0../x\"\n", 13) + "8,\"]] pwned = 1 --[[\"\n9,\"]==] pwned = 1\"\n" +
                              "x,\"q\"\"uote\"\n11,\xff\xfe\n12,\n";
    listing(reply);
    call(*fWindow, "nimbrel", {"Shared Presets"});
    const tRows published = evaluateList(text("SharedPresetsList"));
    EXPECT_EQ(published, (tRows{{"]] pwned = 1 --[[", 8}, {"]==] pwned = 1", 9}, {"q\"uote", 0}, {"\xff\xfe", 11}}));
    // A name that is no single component is refused before anything is read or written.
    for (const char* bad : {"../escape.txt", "/etc/x", "a\\b", "..", ".", ""}) {
        EXPECT_EQ(failure(*fWindow, "getTextResourceInCloud", {"Shared Presets", bad}),
                  std::string("getTextResourceInCloud: not a single file or folder name: ") + bad);
        EXPECT_EQ(failure(*fWindow, "saveTextResourceInCloud", {bad, "a.txt", 0.0, "t"}),
                  std::string("saveTextResourceInCloud: not a single file or folder name: ") + bad);
        EXPECT_EQ(failure(*fWindow, "nimbrel", {bad}),
                  std::string("nimbrel: not a single file or folder name: ") + bad);
    }
    EXPECT_EQ(tls().requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(userPath("escape.txt")));
}

using CloudTextWithoutProduct = cNetworkProcsTest;

TEST_F(CloudTextWithoutProduct, EveryListingFails)
{
    const std::unique_ptr<cTestWindow> window = makeWindow();
    EXPECT_EQ(failure(*window, "nimbrel", {"Shared Presets"}), "No such model param: StateProductName");
    EXPECT_EQ(failure(*window, "saveTextResourceInCloud", {"F", "a", 0.0, "t"}),
              "No such model param: StateProductName");
}

TEST(CloudListing, AWellFormedListingKeepsItsShape)
{
    const std::vector<cCloudListingRow> rows = parseCloudListing("7,a.txt\r\n12,b c.txt,extra\nnan,d\n-3,e\n");
    std::map<std::string, int> stamps{{"stale", 1}};
    const std::string list = keepCloudListing(rows, stamps);
    EXPECT_EQ(list, "{  { \"a.txt\", 7}, { \"b c.txt\", 12}, { \"d\", 0}, { \"e\", -3},  }");
    EXPECT_EQ(stamps, (std::map<std::string, int>{{"a.txt", 7}, {"b c.txt", 12}, {"d", 0}, {"e", -3}}));
    EXPECT_EQ(evaluateList(list), (tRows{{"a.txt", 7}, {"b c.txt", 12}, {"d", 0}, {"e", -3}}));
    EXPECT_EQ(keepCloudListing({}, stamps), "{   }");
    EXPECT_TRUE(stamps.empty());
    // A first row of one field makes every name empty, and every row is dropped.
    EXPECT_TRUE(parseCloudListing("7\n8,a\n").empty());
    std::string many;
    for (int k = 0; k < 100000; ++k)
        many += std::to_string(k) + ",n" + std::to_string(k) + "\n";
    const std::vector<cCloudListingRow> manyRows = parseCloudListing(many);
    ASSERT_EQ(manyRows.size(), 100000u);
    EXPECT_EQ(manyRows.back().fName, "n99999");
    EXPECT_EQ(manyRows.back().fStamp, 99999);
}

} // namespace
} // namespace DravelTest
