#pragma once
// The download tests' ground: folder globals with a real handle pool, a recording loopback server, a download manager
// with a settable calendar clock, OpenSSL's MD5 as the independent oracle, progress doubles and a scripted HTTP client
// that feeds a stream without a network.

#include "dravel/DravelDownload/cDownloadManager.h"
#include "dravel/DravelDownload/cDownloaderInputStreamCurl.h"
#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "platform/common/model/iProgress.h"
#include "tests/support/FileContent.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/OpenSSLDigest.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
namespace DravelTest {

// Bytes that differ from their neighbours' offsets, so a byte out of place changes the hash.
inline std::string pattern(size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

class cFakeClock : public iCalendarClock
{
public:
    time_t now() override { return fNow; }
    std::atomic<time_t> fNow{1000};
};

// Records the reports of both threads; stopWhen, if set, is asked on each report and makes it throw "Stopped".
class cRecordingProgress : public Model::iProgress
{
public:
    void reportProgress(int64_t itemIndex, int64_t itemCount, const std::string&, int, int, float,
                        const std::string&) override
    {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fReports.push_back({itemIndex, itemCount});
        }
        checkForStop();
    }
    void checkForStop() override
    {
        if (fStopWhen && fStopWhen())
            throw std::runtime_error("Stopped");
    }
    std::vector<std::pair<int64_t, int64_t>> reports()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReports;
    }

    std::function<bool()> fStopWhen;

private:
    std::mutex fMutex;
    std::vector<std::pair<int64_t, int64_t>> fReports;
};

// A transfer without a network: answers with fStatus and writes fChunks in order, asking for progress before
// each; records what each write returned. A refused write ends it with libcurl's words for that.
class cScriptedClient : public iDravelHTTP
{
public:
    struct cScript
    {
        long fStatus = 200;
        size_t fAnnounced = 0;
        std::vector<std::string> fChunks;
        std::function<void(size_t chunk)> fBeforeChunk;
        std::vector<size_t> fWritten;
        std::string fError;
    };

    explicit cScriptedClient(std::shared_ptr<cScript> script) : fScript(std::move(script)) {}

    long makeRequest(std::string&, cHTTPRequest&, int, bool) override { return 0; }
    long makeRequest(iDravelHTTPWriter* writer, cHTTPRequest&, int, unsigned long, bool) override
    {
        size_t sent = 0;
        for (size_t i = 0; i < fScript->fChunks.size(); ++i) {
            if (fScript->fBeforeChunk)
                fScript->fBeforeChunk(i);
            if (writer->progress(fScript->fAnnounced, sent) != 0) {
                fScript->fError = "Callback aborted";
                break;
            }
            const std::string& chunk = fScript->fChunks[i];
            const size_t taken = writer->write(chunk.data(), 1, chunk.size());
            fScript->fWritten.push_back(taken);
            if (taken != chunk.size()) {
                fScript->fError = "Failure writing output to destination";
                break;
            }
            sent += taken;
        }
        return fScript->fStatus;
    }
    long responseStatus() override { return fScript->fStatus; }
    std::string transferError() const override { return fScript->fError; }

private:
    std::shared_ptr<cScript> fScript;
};

inline cCurlStreamHooks scriptedHooks(const std::shared_ptr<cScriptedClient::cScript>& script)
{
    cCurlStreamHooks hooks;
    hooks.fMakeClient = [script] { return std::make_unique<cScriptedClient>(script); };
    return hooks;
}

// Reads a stream to its end in reads of up to maximum bytes; stops at the first read below 1.
inline std::string readAll(juce::InputStream& stream, int maximum = 65536, int* last = nullptr)
{
    std::string bytes;
    std::vector<char> buffer(static_cast<size_t>(maximum));
    for (;;) {
        const int n = stream.read(buffer.data(), maximum);
        if (n <= 0) {
            if (last)
                *last = n;
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
}

class cDownloadGlobals : public cFolderGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    const std::shared_ptr<cDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};

class cDownloadFixture : public ::testing::Test
{
protected:
    std::string target(const std::string& name) { return (fGlobals->domainFolder("cache") / name).string(); }
    void putFile(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string error(const std::function<void()>& body)
    {
        try {
            body();
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no error";
    }

    std::shared_ptr<cDownloadGlobals> fGlobals = std::make_shared<cDownloadGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    cLoopbackHttpServer fServer;
    std::shared_ptr<cFakeClock> fClock = std::make_shared<cFakeClock>();
    cDownloadManager fManager{"", fClock};
    cRecordingProgress fProgress;
};

inline const std::string kGeneralTransfer = "An error occurred during data transfer, make sure there is enough disk "
                                            "space available. If this is not the problem, contact support.\n Error "
                                            "information:\n";
inline const std::string kTransferPrefix = kGeneralTransfer + "download: ";

} // namespace DravelTest
