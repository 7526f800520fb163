#pragma once
// Stores tracked events and sends them to the collector from one thread of its own: batches of at most the send
// limit in events and the POST byte limit in bytes, delivered rows deleted, the rest retried after a pause that
// doubles from 1 s up to 5 min while the collector fails. Adding is safe from any thread while the thread sends.
// Without an endpoint the events are stored and never sent.

#include "platform/kits/tracker/EventStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

class Emitter
{
public:
    enum class Method
    {
        GET,
        POST
    };
    enum class Protocol
    {
        HTTP,
        HTTPS
    };

    // One delivery of a body to the URL; true when the collector took it.
    using Transport =
        std::function<bool(const std::string& url, const std::string& body, const std::vector<int64_t>& ids)>;

    static constexpr std::chrono::seconds kFirstRetryPause{1};
    static constexpr std::chrono::minutes kLongestRetryPause{5};

    // uri: the collector's URL without "https://"; empty: nothing is sent. Only POST over HTTPS is offered
    // (std::invalid_argument otherwise, and for a URL that does not parse): events hold user ids. The database
    // path follows EventStore.
    Emitter(const std::string& uri, Method method, Protocol protocol, int send_limit, int byte_limit_post,
            int byte_limit_get, const std::string& db_name);
    ~Emitter();
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    // Before start: delivers through transport instead of the kit's HTTP client.
    void set_transport(Transport transport);

    // Starts the sending thread (nothing without an endpoint); a second call does nothing.
    void start();
    // Ends the sending thread; a transfer of the kit's own transport under way is cut short at once (one of a
    // transport set with set_transport is waited for). What was not delivered stays in the store.
    void stop();

    // Stores one event and wakes the sending thread. Store failures other than damage propagate.
    void add(const nlohmann::json& payload);

    // "https://" and the endpoint.
    const std::string& url() const { return m_url; }
    EventStore& store() { return m_store; }

private:
    void run();

    const std::string m_url;
    const size_t m_send_limit;
    const size_t m_byte_limit_post;
    EventStore m_store; // guarded inside
    Transport m_transport;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = true;            // guarded by m_mutex: the store may hold something to send
    bool m_stopping = false;          // guarded by m_mutex
    std::atomic<bool> m_abort{false}; // read by the kit's transport while it sends
    std::thread m_thread;             // started and joined by the owner's thread
};
