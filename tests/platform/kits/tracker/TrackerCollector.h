#pragma once
// A loopback HTTPS collector for the tracker transport's tests: the recording test server with the test CA's
// certificate, the CA in a file of its own handed to the transport through its hook, and the INFO lines the
// transport writes, collected. The hooks are taken back when the fixture ends.

#include "platform/kits/tracker/HttpClient.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpServer/TestCertificates.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace DravelTest {

class cTrackerCollectorTest : public ::testing::Test
{
protected:
    cTrackerCollectorTest()
    {
        static std::atomic<int> serial{0};
        fCAFile = std::filesystem::temp_directory_path() /
                  ("tracker-ca-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".pem");
        std::ofstream(fCAFile, std::ios::binary) << cTestCertificates::get().fCA;
        trustTestCA(true);
    }
    ~cTrackerCollectorTest() override
    {
        HttpClient::set_hooks({});
        HttpClient::set_handle_observer({});
        std::error_code ignored;
        std::filesystem::remove(fCAFile, ignored);
    }

    // With false the transport gets no CA bundle: libcurl's default, which does not know the test CA.
    void trustTestCA(bool trust)
    {
        HttpClient::Hooks hooks;
        hooks.info = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(fLinesMutex);
            fLines.push_back(line);
        };
        if (trust)
            hooks.ca_path = [file = fCAFile.string()] { return file; };
        HttpClient::set_hooks(std::move(hooks));
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(fLinesMutex);
        return fLines;
    }
    CrackedUrl url(const std::string& target) const { return CrackedUrl(fCollector.url(target)); }

    std::filesystem::path fCAFile;
    cLoopbackHttpServer fCollector{cTestCertificates::get().fServerCertificate, cTestCertificates::get().fServerKey};
    std::mutex fLinesMutex;
    std::vector<std::string> fLines; // guarded by fLinesMutex
};

} // namespace DravelTest
