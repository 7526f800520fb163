#pragma once
// The HTTP client on one pooled libcurl easy handle, borrowed from the HTTP global state for the client's
// lifetime. Every request leaves the handle without its form, headers, body or credential, so a second request
// on one client starts clean. A streamed request runs on a multi handle of the client's, so that another thread
// can end it at once.

#include "dravel/DravelHTTP/iDravelHTTP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

class iDravelHTTPGlobalState;

class dravelHTTPImpl : public iDravelHTTP
{
public:
    // libcurl's write-callback form: bytes taken.
    using tWriteFunction = size_t (*)(char* data, size_t size, size_t count, void* user);

    dravelHTTPImpl();
    ~dravelHTTPImpl() override;
    dravelHTTPImpl(const dravelHTTPImpl&) = delete;
    dravelHTTPImpl& operator=(const dravelHTTPImpl&) = delete;

    long makeRequest(std::string& response, cHTTPRequest& request, int lowSpeedTime, bool verbose) override;
    long makeRequest(iDravelHTTPWriter* writer, cHTTPRequest& request, int lowSpeedTime, unsigned long resumeFrom,
                     bool verbose) override;
    long responseStatus() override;
    std::string transferError() const override;
    std::string responseHeader(const std::string& name) override;
    void cancel() override;
    // The common core: rewrites request.fURL into the URL sent, then sends it.
    long makeRequest(tWriteFunction write, void* user, cHTTPRequest& request, int lowSpeedTime,
                     unsigned long resumeFrom, bool verbose);
    void fetchPage(tWriteFunction write, void* user, const cHTTPRequest& request, int lowSpeedTime);
    void addPostData(const std::string& name, const std::string& value);

private:
    // Failures are traced and the request goes on.
    template <typename tValue> void setOption(CURLoption option, tValue value);
    void setHTTPSOptions(const std::string& url, bool https);
    long responseCode();
    // A streamed transfer on a multi handle of its own, whose wait cancel can cut short.
    CURLcode performCancellable();

    // The state that lent fCurl, held so the handle goes back to it even after the globals made another.
    std::shared_ptr<iDravelHTTPGlobalState> fState;
    CURL* fCurl = nullptr;
    curl_httppost* fFormFirst = nullptr;
    curl_httppost* fFormLast = nullptr;
    char fErrorBuffer[CURL_ERROR_SIZE] = {};
    uint64_t fLastResumeFrom = 0;
    CURLcode fLastResult = CURLE_OK; // of the last transfer
    long fLastStatus = 0;            // of the last transfer
    bool fStreaming = false;         // the request being made is streamed to a writer
    std::atomic<bool> fCancelled{false};
    std::mutex fCancelMutex; // over fMulti, so that cancel never wakes a multi handle that is gone
    CURLM* fMulti = nullptr; // the streamed transfer's, while it runs
    // libcurl sends it without a copy, so it lives here until the transfer ends.
    std::string fPutBody;
};
