#pragma once
// Windows whose globals hand out a real HTTP global state (libcurl's default CA until a test trusts the test CA),
// with a recording loopback server, for the HTTP, curl, preset and cloud-text procs. The tracing switches are put
// back after each test.

#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "platform/common/LogUtils.h"
#include "tests/dravel/DravelGUI/procs/GUIProcsFixture.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpServer/TestCertificates.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace DravelTest {

// An application/x-www-form-urlencoded body as a form decoder reads it.
inline std::map<std::string, std::string> decodeForm(const std::string& body)
{
    auto decode = [](const std::string& text) {
        std::string out;
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '+') {
                out += ' ';
            } else if (text[k] == '%' && k + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(k + 1, 2), nullptr, 16));
                k += 2;
            } else {
                out += text[k];
            }
        }
        return out;
    };
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        fields[decode(pair.substr(0, equals))] = equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

class cNetworkWindowGlobals : public cWindowGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    // The download manager's digest, as a recognisable text.
    std::string getResourceFileHash(const char* domain, const char* path) override
    {
        return std::string("md5 of ") + domain + "/" + path;
    }

    std::shared_ptr<cDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};

class cNetworkProcsTest : public cGUIProcsTest
{
protected:
    cNetworkProcsTest()
    {
        fGlobals = fNetGlobals;
        fNetRegistration.emplace(fGlobals);
        save("luasystem", "BaseSystem.lua", kWindowBaseScript);
        save("app", "GUIBoot.lua", "");
    }
    ~cNetworkProcsTest() override
    {
        QIM::verboseTracing(false, false);
        QIM::infoTracing(false);
    }

    // The HTTP state trusts the test CA from now on.
    void trustTestCA()
    {
        const std::filesystem::path file = fNetGlobals->domainFolder("app") / "cacert.pem";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << cTestCertificates::get().fCA;
        fNetGlobals->fState = std::make_shared<cDravelHTTPGlobalState>("", file.string());
    }
    // A TLS server with the test CA's certificate for 127.0.0.1, made on first use.
    cLoopbackHttpServer& tls()
    {
        if (!fTls)
            fTls.emplace(cTestCertificates::get().fServerCertificate, cTestCertificates::get().fServerKey);
        return *fTls;
    }
    void putRaw(const char* domain, const char* path, const std::string& bytes)
    {
        fGlobals->saveRawResource(domain, path, false, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    }

    std::shared_ptr<cNetworkWindowGlobals> fNetGlobals = std::make_shared<cNetworkWindowGlobals>();
    std::optional<cGlobalsRegistration> fNetRegistration;
    cLoopbackHttpServer fServer;
    std::optional<cLoopbackHttpServer> fTls;
};

} // namespace DravelTest
