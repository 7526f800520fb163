#include "platform/kits/tracker/HttpClient.h"

#include <deque>
#include <mutex>
#include <utility>

#include <curl/curl.h>

const char* const HttpClient::TRACKER_AGENT = "dravel-tracker/1.0 (libcurl)";

namespace {

// The answer is only compared with "ok" and traced: a collector that sends more cannot make the sender hold it.
constexpr size_t kKeptAnswerBytes = 4096;

struct Answer
{
    std::string text;
    bool cut = false;
};

// Bytes past kKeptAnswerBytes end the transfer: nothing would read them, and a collector sending without end
// would otherwise hold the sender as long as it likes.
size_t keep_answer(char* data, size_t size, size_t count, void* user)
{
    Answer& answer = *static_cast<Answer*>(user);
    const size_t bytes = size * count;
    const size_t room = kKeptAnswerBytes - answer.text.size();
    answer.text.append(data, bytes < room ? bytes : room);
    if (bytes <= room)
        return bytes;
    answer.cut = true;
    return 0;
}

// Holds a reference on libcurl's global state for as long as it holds handles, so that whoever else cleans up
// libcurl's globals first never leaves these handles behind a torn-down library.
class Pool
{
public:
    Pool() { curl_global_init(CURL_GLOBAL_ALL); }
    ~Pool()
    {
        release_idle();
        curl_global_cleanup();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    CURL* take(HttpClient::Hooks& hooks)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hooks = m_hooks;
        CURL* handle = nullptr;
        if (!m_idle.empty()) {
            handle = m_idle.back();
            m_idle.pop_back();
        } else {
            handle = curl_easy_init();
            if (handle)
                ++m_made;
        }
        if (handle && m_observer)
            m_observer(handle, true);
        return handle;
    }

    void give_back(CURL* handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_observer)
            m_observer(handle, false);
        m_idle.push_back(handle);
    }

    void release_idle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_idle.empty()) {
            curl_easy_cleanup(m_idle.back());
            m_idle.pop_back();
        }
    }

    void set_hooks(HttpClient::Hooks hooks)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hooks = std::move(hooks);
    }

    void set_observer(std::function<void(const void*, bool)> observer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observer = std::move(observer);
    }

    size_t idle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }

    size_t made()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_made;
    }

private:
    std::mutex m_mutex;
    std::deque<CURL*> m_idle;                          // guarded by m_mutex; taken and returned at the back
    size_t m_made = 0;                                 // guarded by m_mutex
    HttpClient::Hooks m_hooks;                         // guarded by m_mutex
    std::function<void(const void*, bool)> m_observer; // guarded by m_mutex
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

// Every send ends within the total limit, and one slower than kLowSpeedBytes per second for kLowSpeedTimeSeconds
// sooner.
constexpr long kTotalLimitSeconds = 120;
constexpr long kLowSpeedBytes = 16;
constexpr long kLowSpeedTimeSeconds = 30;

// Once the sender is asked to stop, the transfer under way ends at libcurl's next progress call: the window's
// close waits for the sender, and a batch cut short stays in the store to be sent again. libcurl calls this with
// every piece that moves and about once a second while nothing does.
int abort_when_stopped(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool>*>(data)->load() ? 1 : 0;
}

void info(const HttpClient::Hooks& hooks, const std::string& line)
{
    try {
        if (hooks.info)
            hooks.info(line);
    } catch (...) {
        // A trace line that could not be written is not worth failing the send for.
    }
}

} // namespace

void HttpClient::set_hooks(Hooks hooks)
{
    pool().set_hooks(std::move(hooks));
}

HttpRequestResult HttpClient::http_post(const CrackedUrl& url, const std::string& post_data, std::list<int> row_ids,
                                        bool oversize, const std::atomic<bool>* abort)
{
    return http_request(POST, url, std::string(), post_data, std::move(row_ids), oversize, abort);
}

HttpRequestResult HttpClient::http_get(const CrackedUrl& url, const std::string& query_string, std::list<int> row_ids,
                                       bool oversize, const std::atomic<bool>* abort)
{
    return http_request(GET, url, query_string, std::string(), std::move(row_ids), oversize, abort);
}

HttpRequestResult HttpClient::http_request(RequestMethod method, const CrackedUrl& url, const std::string& query_string,
                                           const std::string& post_data, std::list<int> row_ids, bool oversize,
                                           const std::atomic<bool>* abort)
{
    Hooks hooks;
    CURL* handle = pool().take(hooks);
    if (!handle)
        return HttpRequestResult(1, 0, std::move(row_ids), oversize);

    // A pooled handle still holds the options of its last request, among them a header list already freed.
    curl_easy_reset(handle);
    Answer answer;
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, TRACKER_AGENT);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalLimitSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    if (abort) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(abort));
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
    // Usage data travels encrypted or not at all.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    std::string ca_path;
    try {
        if (hooks.ca_path)
            ca_path = hooks.ca_path();
    } catch (...) {
        // Nothing leaves the transport; libcurl's own bundle still verifies the collector.
    }
    if (!ca_path.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_path.c_str());

    curl_slist* headers = nullptr;
    std::string target = url.to_string();
    if (method == GET) {
        target += "?" + query_string;
        curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, post_data.c_str());
    }
    const CURLcode performed = curl_easy_perform(handle);
    curl_slist_free_all(headers);

    const bool ok = !answer.cut && answer.text == "ok";
    if (performed == CURLE_OK && ok) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        pool().give_back(handle);
        return HttpRequestResult(0, static_cast<int>(status), std::move(row_ids), oversize);
    }
    info(hooks, "Failed to report usage data");
    if (!ok)
        info(hooks, "Reponse string was: " + answer.text);
    pool().give_back(handle);
    return HttpRequestResult(static_cast<int>(performed), 0, std::move(row_ids), oversize);
}

size_t HttpClient::idle_handles()
{
    return pool().idle();
}

size_t HttpClient::handles_made()
{
    return pool().made();
}

void HttpClient::release_idle_handles()
{
    pool().release_idle();
}

void HttpClient::set_handle_observer(std::function<void(const void* handle, bool taken)> observer)
{
    pool().set_observer(std::move(observer));
}
