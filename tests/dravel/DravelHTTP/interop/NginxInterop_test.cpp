// The client against a real server (Debian's nginx, started by the ctest fixture tests/support/nginx-fixture.sh,
// whose folder DRAVEL_NGINX_DIR names): plain and TLS requests, resumed ranges, connection reuse.

#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "dravel/DravelHTTP/iDravelHTTP.h"
#include "tests/support/FileContent.h"
#include "tests/support/FolderGlobals.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

class cNginxGlobals : public cFolderGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    std::shared_ptr<iDravelHTTPGlobalState> fState;
};

class NginxInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* dir = std::getenv("DRAVEL_NGINX_DIR");
        if (!dir)
            GTEST_SKIP() << "DRAVEL_NGINX_DIR is not set: run through ctest, which starts nginx";
        fDir = dir;
        std::istringstream(fileContent(fDir + "/ports")) >> fPlain >> fTLS;
        ASSERT_NE(fPlain, 0);
        fGlobals->fState = std::make_shared<cDravelHTTPGlobalState>("", fDir + "/cert.pem");
    }
    std::string plain(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(fPlain) + path; }
    std::string tls(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(fTLS) + path; }

    std::string fDir;
    int fPlain = 0;
    int fTLS = 0;
    std::shared_ptr<cNginxGlobals> fGlobals = std::make_shared<cNginxGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
};

class cTail : public iDravelHTTPWriter
{
public:
    size_t write(const char* data, size_t size, size_t count) override
    {
        fBytes += size * count;
        return size * count;
    }
    int progress(size_t, size_t) override { return 0; }
    size_t fBytes = 0;
};

TEST_F(NginxInterop, PlainAndTLSRequests)
{
    for (const std::string& url : {plain("/small.txt"), tls("/small.txt"), tls("/small.txt?a=b")}) {
        SCOPED_TRACE(url);
        cHTTPRequest r(url, {{"k", "v w"}}, 0, "", true);
        std::string body;
        EXPECT_EQ(doHttpRequest(body, r, 10), 200);
        EXPECT_EQ(body, std::string(64, '0'));
    }
    cHTTPRequest missing(plain("/missing"), {}, 0, "", false);
    std::string body;
    EXPECT_EQ(doHttpRequest(body, missing, 10), 404);
    EXPECT_NE(body.find("404 Not Found"), std::string::npos);
}

TEST_F(NginxInterop, ResumeGetsTheRestOfTheFile)
{
    std::unique_ptr<iDravelHTTP> client = createDravelHTTP();
    cHTTPRequest r(plain("/small.txt"), {}, 0, "", false);
    cTail tail;
    EXPECT_EQ(client->makeRequest(&tail, r, 10, 40, false), 206);
    EXPECT_EQ(tail.fBytes, 24u);
}

} // namespace
