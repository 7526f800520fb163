// The download-and-install road end to end: windows over the real globals, the network layer and its download
// manager, whose boot script walks the road across idle ticks (a download job, its MD5 against the one the test
// hands in, the install, the installed file read back, the counters) against the loopback server and against
// nginx; and the road's failures and edges: stops (of trickling and stalled transfers) and resumes, a file whole
// already, error pages, refused and endless redirects, servers that ignore ranges, archives that reach outside
// their folder or carry a damaged entry, install scripts that root may not run.

#include "tests/dravel/DravelGUI/procs/DownloadProcsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/ElevationDoubles.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpServer/TestCertificates.h"
#include "tests/support/OpenSSLDigest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustSigning.h"
#include "tests/support/ZipBuilder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace DravelTest {
namespace {

// Walks the road, one step per idle tick, and writes what it saw into "RoadReport", a line per step, ending with
// "done". The test hands in the URL, the expected MD5, the folder of "user" to unpack into and the special install
// to run afterwards, if any.
constexpr const char* kRoadScript = R"(
local step, job = 'reset', nil
local function report(text) set('RoadReport', get('RoadReport') .. text .. '\n') end
local function finish(text) report(text) report('done') step = 'done' end
local function start(proc, prefix, ...)
    return cpp:proc({ proc = proc, async = true, modelPrefix = prefix }, ...)
end
local function installed(path)
    local folder = get('RoadInstallTo')
    return folder == '' and path or folder .. '/' .. path
end
function idle()
    if step == 'reset' then
        cpp:proc('resetDownloadProgress')
        step = 'download'
    elseif step == 'download' then
        job = start('downloadResource', 'DL_', 'cache', 'pkg.zip', get('RoadURL'))
        step = 'downloading'
    elseif step == 'downloading' then
        local status = get('DL_Status')
        if status == 1 then
            local md5 = cpp:proc('runProcHandle', job, 'get')
            report(md5 == get('RoadMD5') and 'md5 matches' or 'md5 differs: ' .. md5)
            job = start('installResource', 'IN_', 'user', get('RoadInstallTo'), 'cache', 'pkg.zip', false, false, true)
            step = 'installing'
        elseif status == -1 then
            finish('download failed: ' .. get('DL_Error'))
        end
    elseif step == 'installing' then
        local status = get('IN_Status')
        if status == 1 then
            report('installed: ' .. cpp:getTextResource('user', installed('docs/readme.txt'), false))
            cpp:proc('updateDownloadProgressParams')
            report('total: ' .. get('TotalBytesDownloaded'))
            if get('RoadThen') == '' then
                finish('no script')
            else
                job = start('installResource', 'SC_', 'user', get('RoadThen'), '', '', false, false, false)
                step = 'script'
            end
        elseif status == -1 then
            finish('install failed: ' .. get('IN_Error'))
        end
    elseif step == 'script' then
        local status = get('SC_Status')
        if status == 1 then
            finish('script ran')
        elseif status == -1 then
            finish('script failed: ' .. get('SC_Error'))
        end
    end
end
)";

const std::string kReadme = "Pkg readme";

std::string package(std::vector<cZipEntry> more = {})
{
    std::vector<cZipEntry> entries{{"docs/readme.txt", kReadme}, {"bin/tool", "#!/bin/sh\n", S_IFREG | 0755}};
    entries.insert(entries.end(), more.begin(), more.end());
    return zipArchive(entries);
}

// Varied bytes, so that a byte out of place changes the hash.
std::string varied(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

const std::string kTransfer = ERROR_MSG_GENERAL_TRANSFER;

class cDownloadRoad : public cDownloadProcsTest
{
protected:
    cDownloadRoad() : cDownloadProcsTest(true) {}

    struct cRoad
    {
        std::string url;
        std::string md5;
        std::string installTo = "Pkg";
        std::string then;
    };
    // Builds a window on the road script and gives it idle ticks until the script is done; the report.
    std::string walk(const cRoad& road)
    {
        hand("RoadURL", road.url);
        hand("RoadMD5", road.md5);
        hand("RoadInstallTo", road.installTo);
        hand("RoadThen", road.then);
        hand("RoadReport", "");
        save("app", "GUIBoot.lua", kRoadScript);
        std::unique_ptr<cTestWindow> window = makeWindow();
        EXPECT_EQ(fPresenter->messages, std::vector<std::string>{});
        const bool done = tickUntil(*window, [&] {
            const std::string report = text("RoadReport");
            return report.size() >= 5 && report.compare(report.size() - 5, 5, "done\n") == 0;
        });
        EXPECT_TRUE(done) << text("RoadReport");
        return text("RoadReport");
    }
    static bool tickUntil(cLuaGGUIWindow& window, const std::function<bool()>& condition,
                          std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            window.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string installedReport(const std::string& zip)
    {
        return "md5 matches\ninstalled: " + kReadme + "\ntotal: " + std::to_string(zip.size()) + "\n";
    }

    cLoopbackHttpServer fServer;
};

TEST_F(cDownloadRoad, DownloadsChecksAndInstallsFromTheLoopbackServer)
{
    const std::string zip = package();
    fServer.route("/pkg.zip", cRoute::text(200, zip));
    EXPECT_EQ(walk({fServer.url("/pkg.zip"), opensslMD5(zip)}), installedReport(zip) + "no script\ndone\n");
    EXPECT_EQ(fileContent(pathOf("user", "Pkg/bin/tool")), "#!/bin/sh\n");
}

TEST_F(cDownloadRoad, DownloadsChecksAndInstallsFromNginx)
{
    if (!std::filesystem::exists("/usr/sbin/nginx"))
        GTEST_SKIP() << "nginx-light is not installed";
    cTempDir nginx;
    const std::string dir = (nginx.path() / "nginx").string();
    ASSERT_EQ(std::system((std::string(DRAVEL_NGINX_FIXTURE) + " start '" + dir + "'").c_str()), 0);
    int port = 0;
    std::istringstream(fileContent(dir + "/ports")) >> port;
    const std::string zip = package();
    writeFile(dir + "/html/pkg.zip", zip);
    const std::string report = walk({"http://127.0.0.1:" + std::to_string(port) + "/pkg.zip", opensslMD5(zip)});
    std::system((std::string(DRAVEL_NGINX_FIXTURE) + " stop '" + dir + "'").c_str());
    EXPECT_EQ(report, installedReport(zip) + "no script\ndone\n");
}

TEST_F(cDownloadRoad, AnErrorPageGivesNoHashAndNothingIsInstalled)
{
    fServer.route("/pkg.zip", cRoute::text(404, "<html>not here</html>"));
    EXPECT_EQ(walk({fServer.url("/pkg.zip"), ""}),
              "download failed: " + kTransfer + "download: HTTP status 404\ndone\n");
    EXPECT_NE(fileContent(pathOf("cache", "pkg.zip")), "<html>not here</html>");
    EXPECT_FALSE(std::filesystem::exists(pathOf("user", "Pkg")));
}

// A refused archive, or one with a damaged entry after whole ones, installs nothing: what the destination held
// before stays as it was.
TEST_F(cDownloadRoad, ArchivesThatAreRefusedLeaveTheDestinationAsItWas)
{
    const struct
    {
        const char* name;
        cZipEntry entry;
        const char* failure;
        bool damaged = false; // a byte of the entry's data changed after the archive was made
    } cases[] = {
        {"parent", {"../x", "outside"}, "entry \"../x\" leaves the destination"},
        {"link", {"etc", "/etc", S_IFLNK | 0777}, "entry \"etc\" is a link that leads out of the destination: /etc"},
        {"damaged entry", {"zz.txt", "zulu-zulu-zulu"}, "entry \"zz.txt\" is damaged or cut short: CRC error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(pathOf("user", "Pkg"));
        writeFile(pathOf("user", "Pkg/docs/readme.txt"), "old readme");
        writeFile(pathOf("user", "Pkg/kept.txt"), "kept");
        std::string zip = package({c.entry});
        if (c.damaged)
            zip[zip.find(c.entry.fData) + 2] ^= 0x20;
        fServer.route("/pkg.zip", cRoute::text(200, zip));
        const std::string report = walk({fServer.url("/pkg.zip"), opensslMD5(zip)});
        EXPECT_EQ(report, std::string("md5 matches\ninstall failed: ") + kTransfer + "install: extractFile() failed: " +
                              c.failure + " | source: cache:pkg.zip | destination: user:Pkg\ndone\n");
        EXPECT_FALSE(std::filesystem::exists(pathOf("user", "x")));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(pathOf("user", "Pkg")))
            left.push_back(std::filesystem::relative(entry.path(), pathOf("user", "Pkg")).string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"docs", "docs/readme.txt", "kept.txt"}));
        EXPECT_EQ(fileContent(pathOf("user", "Pkg/docs/readme.txt")), "old readme");
    }
}

TEST_F(cDownloadRoad, RootRunsTheDownloadedInstallScriptOnlyWhenItIsTrusted)
{
    const std::string zip =
        package({{"Install Script OSX.app/Contents/MacOS/Install Script OSX", "#!/bin/sh\n", S_IFREG | 0755}});
    fServer.route("/pkg.zip", cRoute::text(200, zip));
    const std::string program =
        pathOf("user", "Install Script OSX.app").string() + "/Contents/MacOS/Install Script OSX";
    const std::string installed = installedReport(zip);
    const cRoad road{fServer.url("/pkg.zip"), opensslMD5(zip), "", "executeInstallScript"};
    {
        cScopedElevation elevation(nullptr);
        EXPECT_EQ(walk(road), installed + "script failed: " + kTransfer +
                                  "install: Error: systemExecute: runAsRoot: no signature verifier, refusing to run " +
                                  program + "\ndone\n");
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    {
        auto rejecting = std::make_shared<cFixedVerifier>(false);
        cScopedElevation elevation(rejecting);
        EXPECT_EQ(walk(road), installed + "script failed: " + kTransfer +
                                  "install: Error: systemExecute: runAsRoot: untrusted program " + program +
                                  "\ndone\n");
        EXPECT_EQ(rejecting->programs, std::vector<std::string>{program});
        EXPECT_TRUE(elevation.elevator->calls.empty());
    }
    cScopedElevation elevation(std::make_shared<cFixedVerifier>(true));
    EXPECT_EQ(walk(road), installed + "script ran\ndone\n");
    ASSERT_EQ(elevation.elevator->calls.size(), 1u);
    EXPECT_EQ(elevation.elevator->calls[0], std::make_pair(program, std::string("/SILENT")));
}

// The same road with the build's own verifier and the default elevator's way through pkexec (a stand-in that runs
// its arguments, as pkexec does once authorised) and the verifying runner: only an install script that carries a
// signature of the build's key, downloaded beside it, runs.
TEST_F(cDownloadRoad, TheDownloadedInstallScriptRunsOnlyWithTheBuildsSignature)
{
    cTempDir folder;
    const std::string ran = (folder / "ran").string();
    const std::string script = "#!/bin/sh\necho \"$1\" >> '" + ran + "'\n";
    writeFile(folder / "script", script);
    const std::string pkexec = (folder / "pkexec").string();
    writeFile(pkexec, "#!/bin/sh\nexec \"$@\"\n");
    chmod(pkexec.c_str(), 0755);
    cScopedElevation elevation(QIM::createTrustedSignatureVerifier());
    QIM::setElevator(QIM::createPkexecElevator(pkexec, DRAVEL_RUN_VERIFIED));
    const std::string program =
        pathOf("user", "Install Script OSX.app").string() + "/Contents/MacOS/Install Script OSX";
    const std::string entry = "Install Script OSX.app/Contents/MacOS/Install Script OSX";
    const std::string signedEntry = "Install Script OSX.app/Contents/MacOS/signed script";
    const std::string goodSignature = signatureOfFile((folder / "script").string(), buildSigningPair().privatePem);
    const struct
    {
        const char* name;
        std::string signature; // none when empty
        bool linked;           // the program a link to a signed script beside it
        std::string outcome;
    } cases[] = {
        {"signed", goodSignature, false, "script ran"},
        {"another key", signatureOfFile((folder / "script").string(), makeSigningPair().privatePem), false,
         "script failed: " + kTransfer + "install: Error: systemExecute: runAsRoot: untrusted program " + program},
        {"unsigned", "", false,
         "script failed: " + kTransfer + "install: Error: systemExecute: runAsRoot: untrusted program " + program},
        {"a link to a signed script", goodSignature, true,
         "script failed: " + kTransfer + "install: Error: systemExecute: runAsRoot: untrusted program " + program},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cZipEntry> entries{{entry, script, S_IFREG | 0755}};
        if (c.linked)
            entries = {{entry, "signed script", S_IFLNK | 0777},
                       {signedEntry, script, S_IFREG | 0755},
                       {signedEntry + ".sig", c.signature}};
        if (!c.signature.empty())
            entries.push_back({entry + ".sig", c.signature});
        std::filesystem::remove_all(pathOf("user", "Install Script OSX.app"));
        std::filesystem::remove(ran);
        const std::string zip = package(entries);
        fServer.route("/pkg.zip", cRoute::text(200, zip));
        EXPECT_EQ(walk({fServer.url("/pkg.zip"), opensslMD5(zip), "", "executeInstallScript"}),
                  installedReport(zip) + c.outcome + "\ndone\n");
        if (c.outcome != "script ran") {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_FALSE(std::filesystem::exists(ran));
            continue;
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(ran); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(fileContent(ran), "/SILENT\n");
    }
}

class cDownloadRoadSteps : public cDownloadRoad
{
protected:
    cDownloadRoadSteps()
    {
        // The globals take their trust anchor when they are made: these trust the test CA.
        writeFile(pathOf("app", "cacert.pem"), cTestCertificates::get().fCA);
        fGlobals.reset();
        fGlobals = getDravelGlobals();
        fWindow = makeWindow();
    }

    // A download run the way scripts run it; its status and what "get" answers or throws.
    void startDownload(const std::string& domain, const std::string& path, bool resume, std::string url = "")
    {
        if (url.empty())
            url = fServer.url("/pkg.zip");
        fWindow->run("job = cpp:proc({ proc = 'downloadResource', async = true, modelPrefix = 'DL_' }, '" + domain +
                     "', '" + path + "', '" + url + "', " + (resume ? "true" : "false") + ")");
    }
    std::string result()
    {
        return fWindow->run("local ok, md5 = pcall(cpp.proc, cpp, 'runProcHandle', job, 'get') return md5");
    }
    // What a script sees once the job is over: the MD5, or the error after its status.
    std::string outcome()
    {
        const std::string md5 = result();
        return number("DL_Status") == 1.0f ? md5 : std::to_string(int(number("DL_Status"))) + ": " + text("DL_Error");
    }

    std::unique_ptr<cTestWindow> fWindow;
    cLoopbackHttpServer fTls{cTestCertificates::get().fServerCertificate, cTestCertificates::get().fServerKey};
};

TEST_F(cDownloadRoadSteps, BadTargetsAreRefusedBeforeAnyRequest)
{
    fServer.route("/pkg.zip", cRoute::text(200, "content"));
    const struct
    {
        const char* domain;
        const char* path;
        std::string error;
    } cases[] = {
        {"", "pkg.zip", "cGGUI::proc('downloadResource') : no domain!"},
        {"cache", "../../pkg.zip",
         "createFolder() exception: getResourcePath: path leaves its domain: cache:../../pkg.zip | resource: "
         "cache:../../pkg.zip"},
    };
    for (const auto& c : cases) {
        startDownload(c.domain, c.path, false);
        result();
        EXPECT_EQ(number("DL_Status"), -1.0f) << c.path;
        EXPECT_EQ(text("DL_Error"), c.error);
    }
    EXPECT_TRUE(fServer.requests().empty());
    EXPECT_FALSE(std::filesystem::exists((pathOf("cache", "") / "../../pkg.zip").lexically_normal()));
}

// What the road answers where a transfer does not simply bring the file: a resume of a file that is whole already,
// redirects that are refused or never end.
TEST_F(cDownloadRoadSteps, AnswersAtTheEdgesOfATransfer)
{
    const std::string content = varied(5000);
    fServer.route("/pkg.zip", cRoute::text(200, content));
    fServer.route("/to-file", cRoute::redirect("file:///etc/passwd"));
    fServer.route("/to-ftp", cRoute::redirect("ftp://127.0.0.1/pkg.zip"));
    fServer.route("/loop", cRoute::redirect("/loop"));
    fTls.route("/to-http", cRoute::redirect(fServer.url("/pkg.zip")));
    const std::string refused = "-1: " + kTransfer + "download: redirect refused: Protocol ";
    const struct
    {
        const char* name;
        std::string url;
        std::string before; // the partial file, resumed when not empty
        std::string answer;
        std::string after; // the file afterwards
    } cases[] = {
        {"a complete file resumed", fServer.url("/pkg.zip"), content, opensslMD5(content), content},
        {"a file longer than the server's resumed", fServer.url("/pkg.zip"), content + "more",
         "-1: " + kTransfer + "download: HTTP status 416", content + "more"},
        {"a redirect to file://", fServer.url("/to-file"), "",
         refused + "\"file\" not supported or disabled in libcurl", ""},
        {"a redirect to ftp://", fServer.url("/to-ftp"), "", refused + "\"ftp\" not supported or disabled in libcurl",
         ""},
        {"a redirect from https to http", fTls.url("/to-http"), "",
         refused + "\"http\" not supported or disabled in libcurl", ""},
        {"a redirect loop", fServer.url("/loop"), "",
         "-1: " + kTransfer + "download: too many redirects: Maximum (10) redirects followed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pathOf("cache", "pkg.zip"));
        if (!c.before.empty())
            writeFile(pathOf("cache", "pkg.zip"), c.before);
        startDownload("cache", "pkg.zip", !c.before.empty(), c.url);
        EXPECT_EQ(outcome(), c.answer);
        EXPECT_EQ(fileContent(pathOf("cache", "pkg.zip")), c.after);
    }
}

// A stop ends the download as failed, however the transfer stood: a script that checks the status never installs a
// cut file. The part stays for a resume, and the stop of a transfer that makes no progress answers at once.
TEST_F(cDownloadRoadSteps, AStoppedDownloadFailsAndKeepsItsPartForAResume)
{
    const std::string content = varied(20000);
    cRoute trickling = cRoute::text(200, content);
    trickling.fTrickle = std::chrono::milliseconds(1);
    cRoute stalled = cRoute::text(200, content);
    stalled.fStallAfter = 7000;
    const struct
    {
        const char* name;
        cRoute route;
        int tries;
    } cases[] = {{"trickling", trickling, 1}, {"stalled", stalled, 6}};
    std::vector<long> took;
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < c.tries; ++attempt) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(attempt));
            fServer.route("/pkg.zip", c.route);
            if (const int id = fStore->nameToId("DL_ItemProgress"); id != -1)
                fStore->setFloat(id, 0.0f);
            startDownload("cache", "pkg.zip", false);
            ASSERT_TRUE(tickUntil(*fWindow, [&] {
                const int id = fStore->nameToId("DL_ItemProgress");
                return id != -1 && fStore->getFloat(id) >= 0.1f;
            }));
            // A stall lasts: the stop meets a transfer that has waited a while.
            if (c.route.fStallAfter)
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * attempt));
            withinDeadline(std::chrono::seconds(10), [&] {
                const auto start = std::chrono::steady_clock::now();
                EXPECT_EQ(fWindow->run("return tostring(cpp:proc('runProcHandle', job, 'stop', 10000))"), "true");
                took.push_back(msSince(start));
            });
            EXPECT_EQ(number("DL_Status"), -1.0f);
            EXPECT_EQ(text("DL_Error"), kTransfer + "download: Stopped");
            const std::string part = fileContent(pathOf("cache", "pkg.zip"));
            ASSERT_GT(part.size(), 0u);
            ASSERT_LT(part.size(), content.size());
            EXPECT_EQ(part, content.substr(0, part.size()));
            if (c.route.fStallAfter)
                EXPECT_EQ(part.size(), *c.route.fStallAfter);

            fServer.route("/pkg.zip", cRoute::text(200, content));
            fServer.clearRequests();
            startDownload("cache", "pkg.zip", true);
            EXPECT_EQ(result(), opensslMD5(content));
            ASSERT_EQ(fServer.requests().size(), 1u);
            EXPECT_EQ(fServer.requests()[0].header("Range"), "bytes=" + std::to_string(part.size()) + "-");
            EXPECT_EQ(fileContent(pathOf("cache", "pkg.zip")), content);
        }
    }
    // A stop that waits for libcurl's next one-second tick takes 100 ms or more in nine tries of ten; a loaded
    // machine delays few, but by any amount (one took 621 ms), so no single try is held to a time.
    EXPECT_GE(std::count_if(took.begin(), took.end(), [](long ms) { return ms < 100; }), 5)
        << ::testing::PrintToString(took);
}

TEST_F(cDownloadRoadSteps, AServerIgnoringTheRangeGivesTheWholeFileOnce)
{
    const std::string content = varied(5000);
    fServer.route("/pkg.zip", cRoute::text(200, content));
    fServer.setIgnoreRange(true);
    writeFile(pathOf("cache", "pkg.zip"), content.substr(0, 1000));
    startDownload("cache", "pkg.zip", true);
    EXPECT_EQ(result(), opensslMD5(content));
    EXPECT_EQ(number("DL_Status"), 1.0f);
    EXPECT_EQ(fileContent(pathOf("cache", "pkg.zip")), content);
}

} // namespace
} // namespace DravelTest
