#include "platform/kits/tracker/Emitter.h"

#include "platform/kits/tracker/Batch.h"
#include "platform/kits/tracker/HttpClient.h"
#include "platform/kits/tracker/Timestamp.h"
#include "platform/kits/tracker/TrackerLog.h"

#include <algorithm>
#include <stdexcept>

namespace {

size_t positive(int limit, const char* what)
{
    if (limit <= 0)
        throw std::invalid_argument(std::string("Emitter: the ") + what + " must be positive");
    return static_cast<size_t>(limit);
}

} // namespace

Emitter::Emitter(const std::string& uri, Method method, Protocol protocol, int send_limit, int byte_limit_post,
                 int /*byte_limit_get: events never go by GET*/, const std::string& db_name)
    : m_url(uri.empty() ? std::string() : "https://" + uri), m_send_limit(positive(send_limit, "send limit")),
      m_byte_limit_post(positive(byte_limit_post, "POST byte limit")), m_store(db_name)
{
    if (method != Method::POST)
        throw std::invalid_argument("Emitter: events are sent by POST only");
    if (protocol != Protocol::HTTPS)
        throw std::invalid_argument("Emitter: events are sent over HTTPS only");
    if (!m_url.empty())
        CrackedUrl checked(m_url); // a bad endpoint fails here rather than on every send
    m_transport = [this](const std::string& url, const std::string& body, const std::vector<int64_t>& ids) {
        std::list<int> rowIds;
        for (const int64_t id : ids)
            rowIds.push_back(static_cast<int>(id));
        return HttpClient::http_post(CrackedUrl(url), body, rowIds, false, &m_abort).is_success();
    };
}

Emitter::~Emitter()
{
    stop();
}

void Emitter::set_transport(Transport transport)
{
    m_transport = std::move(transport);
}

void Emitter::start()
{
    if (m_url.empty() || m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
        m_pending = true;
    }
    m_abort = false;
    m_thread = std::thread([this] { run(); });
}

void Emitter::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_abort = true;
    m_wake.notify_all();
    m_thread.join();
}

void Emitter::add(const nlohmann::json& payload)
{
    m_store.add(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = true;
    }
    m_wake.notify_all();
}

void Emitter::run()
{
    std::chrono::milliseconds pause{0};
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_pending; });
        if (pause.count() > 0 && m_wake.wait_for(lock, pause, [this] { return m_stopping; }))
            return;
        if (m_stopping)
            return;
        m_pending = false;
        lock.unlock();

        bool delivered = false;
        bool sent = false;
        try {
            const Batch batch = next_batch(m_store, m_send_limit, m_byte_limit_post, milliseconds_since_epoch());
            if (batch.ids.empty()) {
                delivered = true;
            } else {
                sent = true;
                delivered = m_transport(m_url, batch.body, batch.ids);
                if (delivered)
                    m_store.remove(batch.ids);
            }
        } catch (const std::exception& e) {
            tracker_log(TrackerLogLevel::error, std::string("Analytics: sending stored events failed: ") + e.what());
        }

        lock.lock();
        if (delivered) {
            pause = std::chrono::milliseconds(0);
            // More may wait behind a full batch.
            m_pending = m_pending || sent;
        } else {
            pause = std::clamp<std::chrono::milliseconds>(pause * 2, kFirstRetryPause, kLongestRetryPause);
            m_pending = true;
        }
    }
}
