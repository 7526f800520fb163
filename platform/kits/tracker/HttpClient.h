#pragma once
// The tracker's HTTP transport on libcurl: one synchronous request per batch, from whichever emitter thread sends
// it. Easy handles are pooled last in first out, apart from the framework's own pool, and reset before each use.
// Requests go to https URLs only. The kit includes nothing of the framework: the network library hands in, when
// it registers, where INFO lines go and which CA bundle verifies the collector.

#include "platform/kits/tracker/CrackedUrl.h"
#include "platform/kits/tracker/HttpRequestResult.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <string>

class HttpClient
{
public:
    enum RequestMethod
    {
        POST = 0,
        GET = 1
    };

    // The User-Agent of every request.
    static const char* const TRACKER_AGENT;

    struct Hooks
    {
        // One INFO line; the receiver decides whether info tracing is on. Unset: the line is dropped.
        std::function<void(const std::string& line)> info;
        // The CA bundle file, asked for each request; empty or unset: libcurl's default bundle.
        std::function<std::string()> ca_path;
    };
    // Replaces the hooks; requests already running keep the ones they started with.
    static void set_hooks(Hooks hooks);

    // Every request ends within a total time limit and sooner when it crawls; an answer is read only as far as the
    // kit keeps it (4096 bytes), a longer one ends the request as failed. abort, when given, is watched during the
    // transfer: once it is true the request ends as failed at once (its batch counts as undelivered and is sent
    // again later), so no collector can hold its sender's stop.
    static HttpRequestResult http_post(const CrackedUrl& url, const std::string& post_data, std::list<int> row_ids,
                                       bool oversize, const std::atomic<bool>* abort = nullptr);
    static HttpRequestResult http_get(const CrackedUrl& url, const std::string& query_string, std::list<int> row_ids,
                                      bool oversize, const std::atomic<bool>* abort = nullptr);
    // Delivered: libcurl's perform succeeded and the answer is exactly "ok" -> (0, status). Otherwise
    // (perform's code, 0), with the two INFO lines; no handle -> (1, 0). Never throws.
    static HttpRequestResult http_request(RequestMethod method, const CrackedUrl& url, const std::string& query_string,
                                          const std::string& post_data, std::list<int> row_ids, bool oversize,
                                          const std::atomic<bool>* abort = nullptr);

    // The pool, for clean-up and for tests: handles lying idle, handles made since start.
    static size_t idle_handles();
    static size_t handles_made();
    // Cleans up the idle handles; those in use go back to the pool when their request ends.
    static void release_idle_handles();
    // Told each time a request takes (true) and gives back (false) a handle; for tests. Empty: nobody.
    static void set_handle_observer(std::function<void(const void* handle, bool taken)> observer);
};
