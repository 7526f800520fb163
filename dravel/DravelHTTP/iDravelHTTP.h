#pragma once
// The HTTP client as its users see it: one client runs its requests synchronously on the calling thread, on one
// easy handle lent by the HTTP global state for the client's lifetime.

#include "dravel/DravelHTTP/cHTTPRequest.h"

#include <cstddef>
#include <memory>
#include <string>

// The sink of a streamed transfer. Both calls run on the transferring thread.
class iDravelHTTPWriter
{
public:
    virtual ~iDravelHTTPWriter() = default;
    // Bytes taken; fewer than size * count aborts the transfer.
    virtual size_t write(const char* data, size_t size, size_t count) = 0;
    // libcurl's download counters of this transfer (after a resume offset); non-zero aborts the transfer.
    virtual int progress(size_t total, size_t now) = 0;
};

class iDravelHTTP
{
public:
    virtual ~iDravelHTTP() = default;
    // Appends the body to response; a failure replaces it with "ConnectionFailed: " and libcurl's text. Returns the
    // HTTP status, 0 when no response arrived. verbose is accepted and changes nothing: the handle's verbosity
    // follows the tracing switch when it is acquired.
    virtual long makeRequest(std::string& response, cHTTPRequest& request, int lowSpeedTime, bool verbose) = 0;
    // Streams the body into writer; resumeFrom other than 0 asks for the bytes from that offset on.
    virtual long makeRequest(iDravelHTTPWriter* writer, cHTTPRequest& request, int lowSpeedTime,
                             unsigned long resumeFrom, bool verbose) = 0;
    // The status of the response being received, 0 before its status line; a writer may ask from its calls.
    virtual long responseStatus() = 0;
    // Why the last request failed, with libcurl's text ("redirect refused: " or "too many redirects: " before it
    // when a redirect was not followed), empty when it completed.
    virtual std::string transferError() const = 0;
    // The value of the received response's header of that name (any letter case), empty when it has none.
    virtual std::string responseHeader(const std::string&) { return {}; }
    // Ends the streamed transfer running on another thread at once, and any later one of this client, as a writer
    // refusing would; any thread.
    virtual void cancel() {}
};

// A client over a handle of the framework globals' HTTP global state; throws when the globals have no working
// state ("No HTTP global state registered: HTTP is not available").
std::unique_ptr<iDravelHTTP> createDravelHTTP();
// One request on a client of its own, verbose as the tracing switch says.
long doHttpRequest(std::string& response, cHTTPRequest& request, int lowSpeedTime);
// "post" 1, "put" 2 in any letter case; any other text 0.
int httpMethodFromString(const std::string& text);
