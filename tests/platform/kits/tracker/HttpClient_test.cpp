// The tracker transport against a loopback HTTPS collector: what counts as delivered, the INFO lines of a failed
// send, GET and POST on one pooled handle, https only, the CA bundle from the hook, and the collector URL's
// parsing.

#include "platform/kits/tracker/HttpClient.h"

#include "tests/platform/kits/tracker/TrackerCollector.h"

#include <list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace DravelTest {
namespace {

// Real libcurl requests go to a loopback HTTPS server, and the tests compare three views of each:
// the returned result, the INFO lines caught by the hook, and the requests the server recorded.
// The fixture installs the hooks and the test CA before each test and takes them back afterwards,
// so a test that sets its own hooks needs no cleanup. The pool of idle handles is shared by all of
// HttpClient and outlives a test, so tests that count handles first empty the pool or allow for
// leftovers. CrackedUrl is tested at the end without a server.
const char* const kFailed = "Failed to report usage data";

using HttpClientTransport = cTrackerCollectorTest;

TEST_F(HttpClientTransport, DeliveredOnlyForExactlyOk)
{
    struct cCase
    {
        int status;
        std::string body;
        int code;
        int httpStatus;
        bool delivered;
        std::vector<std::string> lines;
    };
    // The body must be "ok" to the byte. With any other answer the HTTP status is reported as 0
    // although libcurl saw no error, and two lines are written. A 500 with "ok" keeps its status
    // and writes nothing, yet is not a success.
    const cCase cases[] = {
        {200, "ok", 0, 200, true, {}},
        {200, "OK", 0, 0, false, {kFailed, "Reponse string was: OK"}},
        {200, "ok\n", 0, 0, false, {kFailed, "Reponse string was: ok\n"}},
        {200, "", 0, 0, false, {kFailed, "Reponse string was: "}},
        // The status does not decide the answer's reading; the kit does not count it as delivered.
        {500, "ok", 0, 500, false, {}},
    };
    for (const cCase& c : cases) {
        fCollector.route("/i", cRoute::text(c.status, c.body));
        // The lines pile up over the whole test, so each case starts from none.
        fLines.clear();
        const HttpRequestResult result = HttpClient::http_post(url("/i"), "{}", {4, 5}, false);
        EXPECT_EQ(result.get_internal_error_code(), c.code) << c.body;
        EXPECT_EQ(result.get_http_response_code(), c.httpStatus) << c.body;
        EXPECT_EQ(result.is_success(), c.delivered) << c.body;
        // The row ids come back unchanged whatever the outcome, so a caller can tell which rows
        // the result is about.
        EXPECT_EQ(result.get_row_ids(), (std::list<int>{4, 5}));
        EXPECT_EQ(lines(), c.lines) << c.body;
    }
    const auto requests = fCollector.requests();
    // One request per case: a failed send is not repeated by the transport itself.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].fMethod, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), HttpClient::TRACKER_AGENT);
    EXPECT_EQ(requests[0].fBody, "{}");
}

TEST_F(HttpClientTransport, OversizeBatchCountsAsDeliveredWhateverTheAnswer)
{
    fCollector.route("/i", cRoute::text(413, "too big"));
    // The last argument marks the batch as oversize. The answer is still read as a failure, hence
    // status 0, but is_success() is true, so a caller that keeps failed rows does not send this
    // one again and again.
    const HttpRequestResult result = HttpClient::http_post(url("/i"), "{}", {9}, true);
    EXPECT_EQ(result.get_http_response_code(), 0);
    EXPECT_TRUE(result.is_oversize());
    EXPECT_TRUE(result.is_success());
}

TEST_F(HttpClientTransport, RefusedConnectionGivesLibcurlsCode)
{
    // Nothing is expected to listen on port 1, so the connection is refused at once. With no
    // answer received, the traced text is empty.
    const HttpRequestResult result = HttpClient::http_post(CrackedUrl("https://127.0.0.1:1/i"), "{}", {1}, false);
    EXPECT_EQ(result.get_internal_error_code(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(result.get_http_response_code(), 0);
    EXPECT_FALSE(result.is_success());
    EXPECT_EQ(lines(), (std::vector<std::string>{kFailed, "Reponse string was: "}));
}

// The kit reads an answer only as far as it keeps it: a longer one, and one without end, fail the request at that
// point instead of holding the sender.
TEST_F(HttpClientTransport, AnAnswerLongerThanTheKitKeepsEndsTheRequest)
{
    cRoute endless = cRoute::text(200, "ok");
    endless.fEndless = true;
    const std::pair<const char*, cRoute> routes[] = {
        {"1 MiB", cRoute::text(200, "ok" + std::string(1 << 20, 'k'))},
        {"endless", endless},
    };
    for (const auto& [name, route] : routes) {
        fCollector.route("/i", route);
        fLines.clear();
        const HttpRequestResult result = HttpClient::http_post(url("/i"), "{}", {}, false);
        // libcurl reports this code when the write callback takes fewer bytes than it was offered,
        // which is how a callback can end a transfer.
        EXPECT_EQ(result.get_internal_error_code(), CURLE_WRITE_ERROR) << name;
        EXPECT_FALSE(result.is_success()) << name;
        ASSERT_EQ(lines().size(), 2u) << name;
        // The prefix has 20 characters and "ok" adds 2. Both answers begin like a good one, so a
        // cut answer must not be judged by its start.
        EXPECT_EQ(lines()[1].substr(0, 22), "Reponse string was: ok") << name;
        // The kept part is 4096 bytes; for the 1 MiB answer that is "ok" and 4094 times "k".
        EXPECT_EQ(lines()[1].size(), std::string("Reponse string was: ").size() + 4096) << name;
    }
}

TEST_F(HttpClientTransport, GetWithAnEmptyQueryEndsInAQuestionMark)
{
    fCollector.route("/i", cRoute::text(200, "ok"));
    EXPECT_EQ(HttpClient::http_get(url("/i"), "", {}, false).get_http_response_code(), 200);
    EXPECT_EQ(HttpClient::http_get(url("/i"), "e=pv&x=1", {}, false).get_http_response_code(), 200);
    const auto requests = fCollector.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fMethod, "GET");
    // The question mark is added even when no query follows it.
    EXPECT_EQ(requests[0].fTarget, "/i?");
    EXPECT_EQ(requests[1].fTarget, "/i?e=pv&x=1");
}

// A pooled handle keeps its last request's options unless reset: the GET would send the POST's header list,
// which the POST already freed.
TEST_F(HttpClientTransport, GetAfterPostOnTheSameHandleSendsNoContentType)
{
    fCollector.route("/i", cRoute::text(200, "ok"));
    // With the pool empty the first request has to make a handle, so a count of just one more
    // proves that the second request reused it.
    HttpClient::release_idle_handles();
    const size_t made = HttpClient::handles_made();
    EXPECT_TRUE(HttpClient::http_post(url("/i"), "{\"a\":1}", {}, false).is_success());
    EXPECT_TRUE(HttpClient::http_get(url("/i"), "a=1", {}, false).is_success());
    EXPECT_EQ(HttpClient::handles_made(), made + 1);
    EXPECT_EQ(HttpClient::idle_handles(), 1u);
    const auto requests = fCollector.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].fMethod, "GET");
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
    EXPECT_EQ(requests[1].fBody, "");
}

TEST_F(HttpClientTransport, IdleHandlesAreReleasedOnRequest)
{
    fCollector.route("/i", cRoute::text(200, "ok"));
    EXPECT_TRUE(HttpClient::http_post(url("/i"), "{}", {}, false).is_success());
    // At least one, since earlier tests may have left handles in the pool.
    EXPECT_GE(HttpClient::idle_handles(), 1u);
    HttpClient::release_idle_handles();
    EXPECT_EQ(HttpClient::idle_handles(), 0u);
    // A later send makes a new handle.
    EXPECT_TRUE(HttpClient::http_post(url("/i"), "{}", {}, false).is_success());
}

TEST_F(HttpClientTransport, SendsOnlyOverHttps)
{
    cLoopbackHttpServer plain;
    plain.route("/i", cRoute::text(200, "ok"));
    // CrackedUrl accepts http, so the refusal has to come from the transport.
    const HttpRequestResult result = HttpClient::http_post(CrackedUrl(plain.url("/i")), "{}", {}, false);
    EXPECT_EQ(result.get_internal_error_code(), CURLE_UNSUPPORTED_PROTOCOL);
    // The refusal comes before any connection is opened, so nothing of the body leaves in plain
    // text.
    EXPECT_EQ(plain.connectionCount(), 0u);
}

TEST_F(HttpClientTransport, VerifiesTheCollectorWithTheHookedBundle)
{
    fCollector.route("/i", cRoute::text(200, "ok"));
    trustTestCA(false);
    EXPECT_EQ(HttpClient::http_post(url("/i"), "{}", {}, false).get_internal_error_code(),
              CURLE_PEER_FAILED_VERIFICATION);
    // The same URL works as soon as the bundle is back, so the bundle of an earlier request must
    // not stick to a reused handle.
    trustTestCA(true);
    EXPECT_TRUE(HttpClient::http_post(url("/i"), "{}", {}, false).is_success());
    // The first attempt failed in the TLS handshake, so the collector never got a request from it.
    EXPECT_EQ(fCollector.requests().size(), 1u);
}

TEST_F(HttpClientTransport, HooksThatThrowNeverLeaveTheTransport)
{
    // "OK" is a wrong answer on purpose: only a failed send writes INFO lines, and without one the
    // throwing info hook would not be reached.
    fCollector.route("/i", cRoute::text(200, "OK"));
    HttpClient::Hooks hooks;
    hooks.info = [](const std::string&) { throw std::runtime_error("no trace"); };
    hooks.ca_path = []() -> std::string { throw std::runtime_error("no globals"); };
    HttpClient::set_hooks(std::move(hooks));
    // Without the bundle libcurl's own one verifies, and it does not know the test CA.
    EXPECT_EQ(HttpClient::http_post(url("/i"), "{}", {}, false).get_internal_error_code(),
              CURLE_PEER_FAILED_VERIFICATION);
    trustTestCA(true);
    HttpClient::Hooks tracing;
    tracing.info = [](const std::string&) { throw std::runtime_error("no trace"); };
    tracing.ca_path = [file = fCAFile.string()] { return file; };
    HttpClient::set_hooks(std::move(tracing));
    // Code 0 shows that the request ran to its end; the throw while tracing the wrong answer does
    // not change the result.
    EXPECT_EQ(HttpClient::http_post(url("/i"), "{}", {}, false).get_internal_error_code(), 0);
}

TEST(CrackedUrl, PartsAndText)
{
    struct cCase
    {
        std::string url;
        bool https;
        std::string host;
        unsigned int port;
        std::string path;
        std::string text;
    };
    // Port 0 stands for a URL that names no port. An explicit port 0 is refused below, so the two
    // cannot be confused. The scheme is matched in any case and written back in lower case, and a
    // missing path stays empty.
    const cCase cases[] = {
        {"https://collector.example/com.x/tp2", true, "collector.example", 0, "/com.x/tp2",
         "https://collector.example/com.x/tp2"},
        {"HTTPS://127.0.0.1:8443", true, "127.0.0.1", 8443, "", "https://127.0.0.1:8443"},
        {"http://h:1/", false, "h", 1, "/", "http://h:1/"},
    };
    for (const cCase& c : cases) {
        const CrackedUrl url(c.url);
        EXPECT_EQ(url.get_is_https(), c.https) << c.url;
        EXPECT_EQ(url.get_hostname(), c.host) << c.url;
        EXPECT_EQ(url.get_port(), c.port) << c.url;
        EXPECT_EQ(url.get_path(), c.path) << c.url;
        EXPECT_EQ(url.to_string(), c.text) << c.url;
    }
    // The ports tried include both neighbours of the valid range 1 to 65535. The element type is
    // std::string, not auto, so that the message can be built with + below.
    for (const std::string bad : {"", "ftp://h/", "https://", "https://:443/", "https://h:0/", "https://h:65536/",
                                  "https://h:x/", "https://h:/", "https://u@h/", "https://h/a b", "https://h/\n"}) {
        try {
            CrackedUrl url(bad);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Not a collector URL: " + bad);
        }
    }
}

} // namespace
} // namespace DravelTest
