/*
 * Turns each tracked event into one flat JSON object and passes it to the emitter. The object
 * starts as a copy of the subject's fields and then takes the tracker's own, so the tracker's
 * value wins where both use a key. The event and its contexts are wrapped with their schemas and
 * stored as JSON text in string members. The desktop context is read once, at construction, and
 * reused for every event.
 */
#include "platform/kits/tracker/Tracker.h"

#include "platform/kits/tracker/Emitter.h"
#include "platform/kits/tracker/Subject.h"
#include "platform/kits/tracker/Timestamp.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <thread>

#include <sys/utsname.h>

namespace {

using json = nlohmann::json;

constexpr const char* kTrackerVersion = "dravel-tracker-1";

std::string dumpText(const json& value)
{
    // Invalid UTF-8 in a string becomes U+FFFD; with the default handler dump would throw instead.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A random (version 4) UUID, so that a collector can drop an event it got twice.
std::string eventId()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const uint64_t high = generator();
    const uint64_t low = generator();
    char text[37];
    // The literal 4 is the version digit; 0x8000 over 14 random bits keeps the fourth group within
    // 8000 to bfff, as the variant requires. The 36 characters and the terminator fill text
    // exactly.
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xfff),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

SelfDescribingJson desktopContext()
{
    utsname names{};
    const bool named = ::uname(&names) == 0;
    return SelfDescribingJson(kDesktopContextSchema,
                              json{{"osType", named ? names.sysname : "Linux"},
                                   {"osVersion", named ? names.release : ""},
                                   {"osIs64Bit", sizeof(void*) == 8},
                                   {"deviceProcessorCount", std::thread::hardware_concurrency()}});
}

} // namespace

Tracker::Tracker(Emitter& emitter, Subject* subject, ClientSession* client_session, const std::string& platform,
                 const std::string& app_id, const std::string& name_space, bool use_base64, bool desktop_context)
    : m_emitter(emitter), m_subject(subject), m_platform(platform), m_app_id(app_id), m_namespace(name_space)
{
    // Both refusals come before start(): a constructor that throws runs no destructor, so nothing
    // here would stop the emitter again.
    if (client_session)
        throw std::invalid_argument("Tracker: client sessions are not kept");
    if (use_base64)
        throw std::invalid_argument("Tracker: events are written as plain JSON");
    if (desktop_context)
        m_own_contexts.push_back(desktopContext());
    m_emitter.start();
}

Tracker::~Tracker()
{
    m_emitter.stop();
}

void Tracker::track_self_describing_event(const SelfDescribingEvent& event)
{
    json payload = m_subject ? m_subject->get_map() : json::object();
    payload["e"] = "ue";
    payload["eid"] = eventId();
    payload["dtm"] = milliseconds_since_epoch();
    payload["p"] = m_platform;
    payload["aid"] = m_app_id;
    payload["tv"] = kTrackerVersion;
    if (!m_namespace.empty())
        payload["tna"] = m_namespace;
    payload["ue_pr"] = dumpText(json{{"schema", kUnstructEventSchema}, {"data", event.event.to_json()}});

    json contexts = json::array();
    for (const SelfDescribingJson& context : event.contexts)
        contexts.push_back(context.to_json());
    for (const SelfDescribingJson& context : m_own_contexts)
        contexts.push_back(context.to_json());
    // With no contexts the member is left out, not sent as an empty list.
    if (!contexts.empty())
        payload["co"] = dumpText(json{{"schema", kContextsSchema}, {"data", contexts}});
    m_emitter.add(payload);
}
