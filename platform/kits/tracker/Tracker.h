#pragma once
// Builds events from self-describing JSON, adds the subject's fields, the tracker's own fields and the contexts,
// and hands them to the emitter. The tracker's life is the emitter's sending time: constructing it starts the
// emitter's thread, destroying it stops that thread. Events are tracked on one thread (the owner's).

#include "platform/kits/tracker/SelfDescribingJson.h"

#include <string>
#include <vector>

class ClientSession;
class Emitter;
class Subject;

inline constexpr const char* kUnstructEventSchema = "iglu:com.qimaudio.tracker/unstruct_event/jsonschema/1-0-0";
inline constexpr const char* kContextsSchema = "iglu:com.qimaudio.tracker/contexts/jsonschema/1-0-0";
inline constexpr const char* kDesktopContextSchema = "iglu:com.qimaudio.tracker/desktop_context/jsonschema/1-0-0";

class Tracker
{
public:
    class SelfDescribingEvent
    {
    public:
        explicit SelfDescribingEvent(SelfDescribingJson event) : event(std::move(event)) {}

        SelfDescribingJson event;
        std::vector<SelfDescribingJson> contexts;
    };

    // The kit keeps no client sessions (pass nullptr) and writes events as plain JSON texts (base64 false);
    // std::invalid_argument otherwise. The emitter and the subject must outlive the tracker.
    Tracker(Emitter& emitter, Subject* subject, ClientSession* client_session, const std::string& platform,
            const std::string& app_id, const std::string& name_space, bool use_base64, bool desktop_context);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Stores the event; failures of the store propagate.
    void track_self_describing_event(const SelfDescribingEvent& event);

private:
    Emitter& m_emitter;
    Subject* m_subject;
    std::string m_platform;
    std::string m_app_id;
    std::string m_namespace;
    std::vector<SelfDescribingJson> m_own_contexts; // the desktop context when asked for
};
