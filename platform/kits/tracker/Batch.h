#pragma once
// One POST body of stored events: {"schema": kPayloadDataSchema, "data": [event, ...]}, each event stamped with
// its sending time ("stm"). The body never holds more events or bytes than the emitter's limits allow.

#include "platform/kits/tracker/EventStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kPayloadDataSchema = "iglu:com.qimaudio.tracker/payload_data/jsonschema/1-0-0";

struct Batch
{
    std::string body;
    std::vector<int64_t> ids; // the store rows in the body, oldest first; empty when there is nothing to send
};

// The oldest stored events that fit in one body. Rows that can never be sent (not a JSON object, nested deeper
// than any event of this kit, or too big for a body of their own) are deleted from the store with an ERROR trace.
Batch next_batch(EventStore& store, size_t send_limit, size_t byte_limit, const std::string& sent_time);
