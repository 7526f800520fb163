// Fuzzed bytes as the analytics event database, then the emitter's read-and-batch step until the store is empty:
// nothing may crash, and every body must be valid JSON within the send and byte limits.

#include "fuzz/ScratchFolder.h"
#include "platform/kits/tracker/Batch.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

constexpr size_t kSendLimit = 200;
constexpr size_t kByteLimit = 50000;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "tracker_store: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const cScratchFolder folder("tracker_store-");
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        boost::system::error_code ignored;
        boost::filesystem::remove(folder.fPath / (std::string("events.db") + suffix), ignored);
    }
    const std::string path = folder.write("events.db", data, size).string();
    try {
        EventStore store(path);
        // Every round delivers at least one row, so the store runs dry.
        for (size_t round = 0; round < 100000; ++round) {
            const Batch batch = next_batch(store, kSendLimit, kByteLimit, "1");
            if (batch.ids.empty())
                break;
            require(batch.body.size() <= kByteLimit, "body over the byte limit");
            const nlohmann::json body = nlohmann::json::parse(batch.body, nullptr, false);
            require(!body.is_discarded(), "body is not JSON");
            require(body["data"].is_array() && body["data"].size() == batch.ids.size() &&
                        batch.ids.size() <= kSendLimit,
                    "body does not hold the batch's events");
            require(store.remove(batch.ids) > 0, "delivered rows did not go");
        }
    } catch (const std::exception&) {
        // Store failures other than damage (a full disk, a locked file) are reported to the caller.
    }
    return 0;
}
