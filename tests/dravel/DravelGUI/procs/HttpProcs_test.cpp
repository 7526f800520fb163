// The HTTP and curl procs through a window: retries of "httpRequest", the window's curl handle table (numbers,
// options, one perform per handle, script numbers that are no integers), the options table of "curlPerform",
// and the resource digests.

#include "tests/dravel/DravelGUI/procs/NetworkProcsFixture.h"
#include "tests/support/FileContent.h"
#include "tests/support/LoopbackHttpServer/ReferenceDigest.h"
#include "tests/support/TraceCapture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DravelTest {
namespace {

using Diluculum::LuaValue;
using Diluculum::LuaValueList;
using Diluculum::LuaValueMap;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

using HttpProcs = cNetworkProcsTest;

// Closes its first connection without a word (a try without any response), then answers every request with its
// own body, and records the request lines.
class cFirstDropsServer
{
public:
    // Port 0 in the zeroed address lets the kernel pick a free port. The listener is bound and
    // listening before the constructor returns, so a client may connect at once, even if the
    // thread has not reached accept() yet.
    cFirstDropsServer()
    {
        fListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fListener, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fListener, 8);
        ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
        // getsockname() filled in the port the kernel chose, in network byte order.
        fPort = ntohs(address.sin_port);
        // Started last: serve() uses fListener, fMutex and fLines, and in the constructor body all
        // members exist, including those declared after fThread.
        fThread = std::thread([this] { serve(); });
    }
    // The order matters. shutdown() makes the blocked accept() fail, which ends serve(); join()
    // then waits for the thread, and the descriptor is closed only when no thread uses it any
    // more. Without the shutdown the join would wait forever.
    ~cFirstDropsServer()
    {
        ::shutdown(fListener, SHUT_RDWR);
        fThread.join();
        ::close(fListener);
    }
    // The target has to start with a slash, since it follows the port directly.
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(fPort) + target; }
    // Returns a copy made under the lock, so the caller can look at it while the server thread
    // goes on recording.
    std::vector<std::string> requestLines() const
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fLines;
    }

private:
    void serve()
    {
        // Counts connections from 0: number 0 is dropped, number 1 gets "body of try 2", number 2
        // "body of try 3". The body therefore tells which try it answered.
        for (int connection = 0;; ++connection) {
            const int client = ::accept(fListener, nullptr, nullptr);
            // The way out of the loop, taken once the destructor has shut the listener down.
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            // A request may arrive in pieces, so reading goes on to the empty line that ends the
            // headers. A request body is not waited for, which is enough for the GETs sent here.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(got));
            }
            {
                // Recorded before the answer goes out and for the dropped connection too: once a
                // client has its response, requestLines() already holds the line of that request.
                std::lock_guard<std::mutex> lock(fMutex);
                fLines.push_back(request.substr(0, request.find("\r\n")));
            }
            // The first connection skips this block and is closed without a byte sent, which the
            // client sees as a try without a response.
            if (connection > 0) {
                // For the second connection this is "body of try 2", announced with a
                // Content-Length of 13. "Connection: close" makes the next request come over a new
                // connection, so that connections and tries count alike.
                const std::string body = "body of try " + std::to_string(connection + 1);
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                           "\r\nConnection: close\r\n\r\n" + body;
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }

    int fListener = -1;
    unsigned short fPort = 0;
    std::thread fThread;
    mutable std::mutex fMutex;
    std::vector<std::string> fLines; // guarded by fMutex
};

// Turns a call into the text of its exception, or "no error" when it returns, so that one table
// column can hold the expected outcome of passing and failing cases.
std::string errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Three outcomes are told apart: no response at all is tried again, an error status is a response
// and ends the tries, and a count of zero sends nothing.
TEST_F(HttpProcs, HttpRequestRepeatsOnlyTriesWithoutAnyResponse)
{
    auto window = makeWindow();
    fServer.route("/fail", cRoute::text(500, "broken"));
    QIM::infoTracing(true);
    cTraceCapture trace;

    const auto started = std::chrono::steady_clock::now();
    // The last two arguments are the number of tries and the seconds to wait between them: 3 tries
    // with 2 waits of 2 s take about 4 s.
    LuaValueList r = call(*window, "httpRequest", {"http://127.0.0.1:1/x", "get", LuaValueMap(), "", false, 3, 2});
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Status 0 stands for "no response"; the second result then carries the failure text instead
    // of a body.
    EXPECT_EQ(r.at(0).asNumber(), 0);
    EXPECT_THAT(r.at(1).asString(), MatchesRegex("ConnectionFailed: .+"));
    // One line per failed try, numbered from 1 to 3.
    const auto failures = trace.linesContaining("doHttpRequest failed: try (");
    ASSERT_EQ(failures.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(failures[k].find("doHttpRequest failed: try (" + std::to_string(k + 1) +
                                   "/3), rc: 0, r: ConnectionFailed: "),
                  std::string::npos);
    EXPECT_NE(failures[0].find(", url: http://127.0.0.1:1/x"), std::string::npos);
    // A wait of two seconds between each two tries and none after the last (refusals take milliseconds).
    EXPECT_GE(elapsed, std::chrono::seconds(4));
    // A further wait after the last try would bring the total to 6 s and fail here.
    EXPECT_LT(elapsed, std::chrono::seconds(6));

    // Three tries are allowed, but the 500 is a response: its status and body come back and the
    // server sees a single request.
    r = call(*window, "httpRequest", {fServer.url("/fail"), "post", LuaValueMap(), "", false, 3, 0});
    EXPECT_EQ(r.at(0).asNumber(), 500);
    EXPECT_EQ(r.at(1).asString(), "broken");
    EXPECT_EQ(fServer.requests().size(), 1u);

    // With zero tries the status is 0, and the server's count stays at the one request of the call
    // before.
    r = call(*window, "httpRequest", {fServer.url("/fail"), "get", LuaValueMap(), "", false, 0});
    EXPECT_EQ(r.at(0).asNumber(), 0);
    EXPECT_EQ(r.at(1).asString(), "");
    EXPECT_EQ(fServer.requests().size(), 1u);
}

// The second try must build the same request again and must not mix in anything left from the
// first.
TEST_F(HttpProcs, ARetriedGetResendsItsRequestAndReturnsOnlyItsOwnBody)
{
    auto window = makeWindow();
    cFirstDropsServer server;
    // Filled as b, a but sent as a, b: the table is ordered by key. The value "1 +" becomes
    // "1%20%2B", so a space is not sent as a plus sign.
    LuaValueMap fields;
    fields[LuaValue("b")] = "2";
    fields[LuaValue("a")] = "1 +";
    // Two tries: the server drops the first and answers the second.
    const LuaValueList r = call(*window, "httpRequest", {server.url("/q"), "GET", fields, "", false, 2});
    EXPECT_EQ(r.at(0).asNumber(), 200);
    EXPECT_EQ(r.at(1).asString(), "body of try 2");
    // The URL had no query of its own, so "dummy=0" opens one and the fields follow it with "&".
    // In the next test the URL brings a query and no dummy is added.
    EXPECT_THAT(server.requestLines(),
                ElementsAre("GET /q?dummy=0&a=1%20%2B&b=2 HTTP/1.1", "GET /q?dummy=0&a=1%20%2B&b=2 HTTP/1.1"));
}

// The server must receive the real passwords while the trace, the curl log and the failure line
// show the parameter with its value blanked.
TEST_F(HttpProcs, AGetsPasswordFieldReachesTheServerButNoTraceLogOrFailureLine)
{
    const std::filesystem::path log = fNetGlobals->domainFolder("logs") / "QIM Curl Log.txt";
    std::filesystem::create_directories(log.parent_path());
    // Points the HTTP state at a log file inside the test's own folder, so that its content can be
    // read back below.
    fNetGlobals->fState = std::make_shared<cDravelHTTPGlobalState>(log.string(), "");
    QIM::verboseTracing(true, false);
    cTraceCapture trace;
    auto window = makeWindow();
    cFirstDropsServer server;
    LuaValueMap fields;
    // One password comes as a field and one in the URL, spelled "PassWord": blanking has to work
    // for both sources and whatever the case of the name.
    fields[LuaValue("user")] = "ann";
    fields[LuaValue("password")] = "SeCrEt1";
    const LuaValueList r =
        call(*window, "httpRequest", {server.url("/q?PassWord=SeCrEt2"), "GET", fields, "", false, 2});
    EXPECT_EQ(r.at(0).asNumber(), 200);
    // Both tries carry the real values; blanking applies to what is written down, not to what is
    // sent.
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /q?PassWord=SeCrEt2&password=SeCrEt1&user=ann HTTP/1.1",
                                                   "GET /q?PassWord=SeCrEt2&password=SeCrEt1&user=ann HTTP/1.1"));

    // The dropped first connection is what produces a failure line at all, with the address
    // blanked in it.
    const std::vector<std::string> failures = trace.linesContaining("doHttpRequest failed: try (1/2)");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures[0], ::testing::HasSubstr("url: " + server.url("/q?PassWord=&password=&user=ann") + "\r"));
    std::string traced;
    for (const std::string& line : trace.texts())
        traced += line + "\n";
    const std::string file = fileContent(log);
    // "SeCrEt" begins both passwords, so one search covers the two. The second check requires the
    // blanked request line to be present, because an empty trace or log would pass the first one.
    for (const std::string& text : {traced, file}) {
        EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("SeCrEt")));
        EXPECT_THAT(text, ::testing::HasSubstr("> GET /q?PassWord=&password=&user=ann HTTP/1.1"));
    }
    EXPECT_THAT(traced, ::testing::HasSubstr("makeRequest: " + server.url("/q?PassWord=&password=&user=ann")));
    // This line shows the URL as the script gave it, before the fields are joined to it, and its
    // password is blanked as well.
    EXPECT_THAT(traced, ::testing::HasSubstr("procHttpRequest() 1 " + server.url("/q?PassWord=")));
}

// For a PUT the fields travel as a JSON body instead of a query. The fourth argument becomes the
// bearer token and the fifth asks for a JSON answer; the lower-case method name goes out in
// capitals.
TEST_F(HttpProcs, HttpRequestSendsTokenAndAcceptFlag)
{
    auto window = makeWindow();
    fServer.route("/t", cRoute::text(200, "t"));
    LuaValueMap fields;
    fields[LuaValue("k")] = "v";
    call(*window, "httpRequest", {fServer.url("/t"), "put", fields, "secret", true});
    const auto requests = fServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fMethod, "PUT");
    EXPECT_EQ(requests[0].fBody, "{\"k\":\"v\"}");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

// Curl handles take their numbers from cGUIProcsState::nextHandle(). The test draws 2 itself, so
// the handles of this window are 1 and 3, while another window starts again at 1.
TEST_F(HttpProcs, CurlHandlesAreNumberedFromTheWindowsCounterAndPerformedOnce)
{
    auto window = makeWindow();
    fServer.route("/c", cRoute::text(200, "curl body"));
    EXPECT_EQ(call(*window, "curlCreateHandle").at(0).asNumber(), 1);
    EXPECT_EQ(cGUIProcsState::of(*window).nextHandle(), 2);
    EXPECT_EQ(call(*window, "curlCreateHandle").at(0).asNumber(), 3);
    EXPECT_EQ(call(*makeWindow(), "curlCreateHandle").at(0).asNumber(), 1);

    call(*window, "curlSetOption", {3, "URL", fServer.url("/c")});
    call(*window, "curlSetOption", {3, "TIMEOUT", 10});
    // A string and a table are both refused for a number option, but by different checks, hence
    // the two messages. The handle stays usable after either.
    EXPECT_EQ(failure(*window, "curlSetOption", {3, "TIMEOUT", "10"}), "Invalid type for curl option TIMEOUT");
    EXPECT_EQ(failure(*window, "curlSetOption", {3, "TIMEOUT", LuaValueMap()}),
              "Type mismatch: 'number' was expected but 'table' was found.");
    const LuaValueList r = call(*window, "curlPerform", {3, LuaValueMap()});
    EXPECT_EQ(r.at(0).asNumber(), 200);
    EXPECT_EQ(r.at(1).asString(), "curl body");
    // The perform above used the handle up. The two procs report an unknown handle with different
    // texts.
    EXPECT_EQ(failure(*window, "curlPerform", {3, LuaValueMap()}), "unknown curl handle");
    EXPECT_EQ(failure(*window, "curlSetOption", {3, "URL", "x"}), "unordered_map::at: key not found");
    // Handle 1, which was not performed, is still in the table; 3 has gone.
    EXPECT_EQ(cGUIProcsState::of(*window).curlHandles().size(), 1u);
}

// Script numbers are doubles, and converting one that does not fit an integer is undefined in C++.
// Such values must end as an unknown handle and not hit handle 1 by chance.
TEST_F(HttpProcs, HandleNumbersAreTruncatedSafely)
{
    auto window = makeWindow();
    call(*window, "curlCreateHandle");
    const double inf = std::numeric_limits<double>::infinity();
    // None of these may come out as 1: 9.3e18 lies just above the largest 64-bit integer (about
    // 9.22e18), -0.5 truncates to 0, and 2 was not handed out.
    const double numbers[] = {std::nan(""), inf, -inf, 1e300, -1e300, 9.3e18, 0.0, 2.0, -0.5};
    for (const double number : numbers) {
        EXPECT_EQ(failure(*window, "curlSetOption", {number, "TIMEOUT", 1}), "unordered_map::at: key not found")
            << number;
        EXPECT_EQ(failure(*window, "curlPerform", {number, LuaValueMap()}), "unknown curl handle") << number;
    }
    // 1.9 is handle 1. Integer option values saturate too, so libcurl sees a value it can refuse.
    const std::pair<double, const char*> values[] = {
        {1.0, "no error"},
        {std::nan(""), "no error"},
        {1e300, "curl returned error A libcurl function was given a bad argument"},
        {-inf, "curl returned error A libcurl function was given a bad argument"},
    };
    // All four rounds use the same handle through 1.9, so an option value that libcurl refuses
    // leaves the handle in place.
    for (const auto& [value, error] : values)
        EXPECT_EQ(failure(*window, "curlSetOption", {1.9, "TIMEOUT", value}), error) << value;
}

// An argument that is missing altogether raises std::out_of_range, unlike one of the wrong type,
// which is reported as a type mismatch.
TEST_F(HttpProcs, MissingCurlAndDigestArgumentsAreOutOfRange)
{
    auto window = makeWindow();
    call(*window, "curlCreateHandle");
    const std::pair<const char*, LuaValueList> cases[] = {
        {"curlSetOption", {}},
        {"curlSetOption", {1}},
        {"curlSetOption", {1, "URL"}},
        {"curlPerform", {}},
        {"curlPerform", {1}},
        {"getResourceHashSha256", {}},
        {"getResourceHashSha256", {"user"}},
        {"getResourceHashSha256", {"user", "x"}},
    };
    for (const auto& [name, args] : cases) {
        LuaValueList full = args;
        // proc() expects its own name as the first element, before the script's arguments: {1} for
        // "curlPerform" is passed as {"curlPerform", 1}.
        full.insert(full.begin(), LuaValue(name));
        LuaValueList results;
        try {
            // Called directly and not through failure(), because the type of the exception is
            // checked here, not just its text.
            window->proc(name, full, results);
            ADD_FAILURE() << name << " " << args.size() << ": no error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector") << name << " " << args.size();
        }
    }
    // "curlPerform" without its options table failed before it used the handle up.
    EXPECT_EQ(cGUIProcsState::of(*window).curlHandles().size(), 1u);
}

// Each row performs one request with its own options and then checks the result, what the server
// received, what was stored, and that the handle is gone.
TEST_F(HttpProcs, CurlPerformOptionsTable)
{
    auto window = makeWindow();
    fServer.route("/p", cRoute::text(200, "performed"));
    putRaw("user", "Up/send.bin", "sent bytes");
    struct cCase
    {
        const char* label;
        LuaValueMap options;
        const char* error;
        // Null marks the rows whose call throws and so has no results to compare.
        const char* body; // the second result
        bool sent;
        bool saved;
    };
    auto options = [](std::initializer_list<std::pair<const char*, LuaValue>> entries) {
        LuaValueMap map;
        for (const auto& [key, value] : entries)
            map[LuaValue(key)] = value;
        return map;
    };
    // Index 3 is left out on purpose: the headers are read as a list from 1 and end at the first
    // gap, so "X-Four" is not sent.
    LuaValueMap headers;
    headers[LuaValue(1)] = "X-One: 1";
    headers[LuaValue(2)] = "X-Two: 2";
    headers[LuaValue(4)] = "X-Four: 4";
    // A wrong save digest shows after the download: the request was made, but no file may remain.
    // A wrong send digest is found before anything goes out. "saveDomain" without "savePath"
    // stores nothing, yet the body is not returned either.
    const cCase cases[] = {
        {"neither", {}, "no error", "performed", false, false},
        {"save", options({{"saveDomain", "user"}, {"savePath", "Down/p"}}), "no error", "", false, true},
        {"save domain only", options({{"saveDomain", "user"}}), "no error", "", false, false},
        {"right save digest",
         options({{"saveDomain", "user"}, {"savePath", "Down/p"}, {"saveHash", referenceSha256Base64("performed")}}),
         "no error", "", false, true},
        {"wrong save digest",
         options({{"saveDomain", "user"}, {"savePath", "Down/p"}, {"saveHash", referenceSha256Base64("other")}}),
         "hash mismatch on downloaded file", nullptr, false, false},
        {"send", options({{"sendDomain", "user"}, {"sendPath", "Up/send.bin"}}), "no error", "performed", true, false},
        {"wrong send digest",
         options({{"sendDomain", "user"}, {"sendPath", "Up/send.bin"}, {"sendHash", referenceSha256Base64("x")}}),
         "fSendHash does not match actual hash", nullptr, false, false},
        {"headers", options({{"headers", headers}}), "no error", "performed", false, false},
    };
    for (const cCase& c : cases) {
        fServer.clearRequests();
        // Removes what an earlier row saved, so that the check for the file at the end speaks for
        // this row alone.
        if (fGlobals->resourceExists("user", "Down/p", false))
            fGlobals->removeResource("user", "Down/p", false);
        // Every row needs a new handle, since a perform uses it up.
        const int handle = static_cast<int>(call(*window, "curlCreateHandle").at(0).asNumber());
        call(*window, "curlSetOption", {handle, "URL", fServer.url("/p")});
        LuaValueList results;
        const std::string error = errorOf([&] { results = call(*window, "curlPerform", {handle, c.options}); });
        EXPECT_EQ(error, c.error) << c.label;
        if (c.body) {
            ASSERT_EQ(results.size(), 2u) << c.label;
            EXPECT_EQ(results[0].asNumber(), 200) << c.label;
            EXPECT_EQ(results[1].asString(), c.body) << c.label;
        }
        const auto requests = fServer.requests();
        // The row with the wrong send digest is the one that must not reach the server.
        EXPECT_EQ(requests.size(), c.error == std::string("fSendHash does not match actual hash") ? 0u : 1u);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].fBody, c.sent ? "sent bytes" : "") << c.label;
            // The values are joined to compare them at once: "12" means that the first two headers
            // came and the fourth did not; "124" would mean the gap was skipped.
            EXPECT_EQ(requests[0].header("X-One") + requests[0].header("X-Two") + requests[0].header("X-Four"),
                      c.label == std::string("headers") ? "12" : "")
                << c.label;
        }
        EXPECT_EQ(fGlobals->resourceExists("user", "Down/p", false), c.saved) << c.label;
        // The handle is used up in the rows that failed on a digest as well.
        EXPECT_EQ(failure(*window, "curlPerform", {handle, LuaValueMap()}), "unknown curl handle") << c.label;
    }
}

// The options are read before the handle is taken out of the table, so a script can correct its
// table and perform the same handle again.
TEST_F(HttpProcs, AnOptionsTableThatCannotBeReadKeepsTheHandle)
{
    auto window = makeWindow();
    fServer.route("/k", cRoute::text(200, "kept"));
    call(*window, "curlCreateHandle");
    // The option name is given in lower case here and in capitals elsewhere; both are accepted.
    call(*window, "curlSetOption", {1, "url", fServer.url("/k")});
    LuaValueMap bad;
    bad[LuaValue("savePath")] = 5;
    EXPECT_EQ(failure(*window, "curlPerform", {1, bad}),
              "Type mismatch: 'string' was expected but 'number' was found.");
    EXPECT_EQ(failure(*window, "curlPerform", {1, "not a table"}),
              "Type mismatch: 'table' was expected but 'string' was found.");
    EXPECT_EQ(call(*window, "curlPerform", {1, LuaValueMap()}).at(1).asString(), "kept");
}

TEST_F(HttpProcs, ResourceDigests)
{
    auto window = makeWindow();
    putRaw("user", "empty", "");
    // The length is given because the content starts with a zero byte, at which a plain C string
    // would end: 2 raw bytes and the 6 characters of " bytes" make 8.
    putRaw("user", "Deep/bytes", std::string("\0\xff bytes", 8));
    // Digests come as Base64, 44 characters for the 32 bytes, not as hexadecimal.
    EXPECT_EQ(call(*window, "getResourceHashSha256", {"user", "empty", false}).at(0).asString(),
              "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    // With the third argument true the bare name "bytes" finds the file inside "Deep"; the digest
    // must cover the zero byte and all that follows it.
    EXPECT_EQ(call(*window, "getResourceHashSha256", {"user", "bytes", true}).at(0).asString(),
              referenceSha256Base64(std::string("\0\xff bytes", 8)));
    // The expected text is built from domain and path, so this checks which resource the proc asks
    // about, not an MD5 computation.
    EXPECT_EQ(call(*window, "getResourceHash", {"user", "Deep/bytes"}).at(0).asString(), "md5 of user/Deep/bytes");
    EXPECT_EQ(failure(*window, "getResourceHash", {"", "Deep/bytes"}), "cGGUI::proc('getResourceHash') : no domain!");
}

} // namespace
} // namespace DravelTest
