#pragma once
// The HTTP client's tests: folder globals that hand out a real HTTP global state (no log, libcurl's default CA
// until a test sets its own), a recording loopback server, and the tracing switches put back after each test.

#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "dravel/DravelHTTP/iDravelHTTP.h"
#include "platform/common/LogUtils.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpServer/TestCertificates.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace DravelTest {

class cHttpGlobals : public cFolderGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }

    // Replaced by tests that need a log file or a CA; read by every client the test makes.
    std::shared_ptr<cDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};

class cHttpFixture : public ::testing::Test
{
protected:
    ~cHttpFixture() override
    {
        QIM::verboseTracing(false, false);
        QIM::infoTracing(false);
    }

    // A file at the top of "app"; returns its full path.
    std::string putApp(const std::string& path, const std::string& content)
    {
        const std::filesystem::path file = fGlobals->domainFolder("app") / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    // A state that trusts the test CA (or the unknown one).
    void trustTestCA(bool known = true)
    {
        const cTestCertificates& certs = cTestCertificates::get();
        fGlobals->fState =
            std::make_shared<cDravelHTTPGlobalState>("", putApp("cacert.pem", known ? certs.fCA : certs.fUnknownCA));
    }
    // A GET, POST or PUT through doHttpRequest; the response text goes to body.
    long request(const std::string& url, int method = kHTTPGet, tHTTPFields fields = {}, std::string* body = nullptr,
                 std::string bearer = "", bool acceptJSON = false, int lowSpeedTime = 10)
    {
        cHTTPRequest r(url, std::move(fields), method, std::move(bearer), acceptJSON);
        std::string response;
        const long status = doHttpRequest(response, r, lowSpeedTime);
        if (body)
            *body = response;
        return status;
    }

    std::shared_ptr<cHttpGlobals> fGlobals = std::make_shared<cHttpGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    cLoopbackHttpServer fServer;
};

inline std::unique_ptr<cLoopbackHttpServer> tlsServer()
{
    const cTestCertificates& certs = cTestCertificates::get();
    return std::make_unique<cLoopbackHttpServer>(certs.fServerCertificate, certs.fServerKey);
}

} // namespace DravelTest
