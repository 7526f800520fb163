#include "platform/kits/tracker/Batch.h"

#include "platform/kits/tracker/TrackerLog.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Events of this kit nest three levels; a limit keeps the recursive writer's stack small for rows the kit did not
// write.
constexpr int kMaxDepth = 32;

struct TooDeep
{};

// The row's event, or a discarded value when it cannot be sent.
json parseEvent(const std::string& payload)
{
    try {
        json event = json::parse(
            payload,
            [](int depth, json::parse_event_t, json&) {
                if (depth > kMaxDepth)
                    throw TooDeep{};
                return true;
            },
            false);
        if (event.is_object())
            return event;
    } catch (const TooDeep&) {
    }
    return json(json::value_t::discarded);
}

} // namespace

Batch next_batch(EventStore& store, size_t send_limit, size_t byte_limit, const std::string& sent_time)
{
    const std::string head = std::string(R"({"schema":")") + kPayloadDataSchema + R"(","data":[)";
    const std::string tail = "]}";
    for (;;) {
        const std::vector<EventStore::Row> rows = store.oldest(send_limit);
        if (rows.empty())
            return {};
        Batch batch;
        batch.body = head;
        std::vector<int64_t> unsendable;
        for (const EventStore::Row& row : rows) {
            // A row longer than a body cannot fit once stamped; it is not worth parsing.
            json event = row.payload.size() < byte_limit ? parseEvent(row.payload) : json(json::value_t::discarded);
            std::string text;
            if (!event.is_discarded()) {
                event["stm"] = sent_time;
                text = event.dump(-1, ' ', false, json::error_handler_t::replace);
            }
            const size_t separator = batch.ids.empty() ? 0 : 1;
            const bool fitsAlone = !event.is_discarded() && head.size() + text.size() + tail.size() <= byte_limit;
            if (!fitsAlone) {
                unsendable.push_back(row.id);
                continue;
            }
            if (batch.body.size() + separator + text.size() + tail.size() > byte_limit)
                break;
            if (separator)
                batch.body += ',';
            batch.body += text;
            batch.ids.push_back(row.id);
        }
        size_t removed = 0;
        if (!unsendable.empty()) {
            tracker_log(TrackerLogLevel::error, "Analytics: dropped " + std::to_string(unsendable.size()) +
                                                    " stored events that cannot be sent");
            removed = store.remove(unsendable);
        }
        if (!batch.ids.empty()) {
            batch.body += tail;
            return batch;
        }
        // Rows that would not go away would come back on every round.
        if (removed == 0)
            return {};
    }
}
