// Tracking a parameter change into the file event store (the event with the contexts usage analytics attach,
// built, written as JSON and inserted under the store's lock and cap) against plain SQLiteCpp inserts of the same
// JSON row, one transaction each, into a table of the same shape with the same journal settings.

#include "bench/BenchTempDir.h"
#include "platform/kits/tracker/Emitter.h"
#include "platform/kits/tracker/Subject.h"
#include "platform/kits/tracker/Tracker.h"

#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

Tracker::SelfDescribingEvent parameterChange(double value)
{
    Tracker::SelfDescribingEvent event(
        SelfDescribingJson("iglu:com.qimaudio.plugin/parameter_change/jsonschema/1-0-0",
                           json{{"parameterName", "Drum Kit Volume"}, {"parameterValue", value}}));
    event.contexts.emplace_back("iglu:com.qimaudio/user/jsonschema/1-0-1",
                                json{{"userId", 1234567}, {"spliceId", "a3f9c2"}});
    event.contexts.emplace_back("iglu:com.qimaudio.plugin/plugin_session/jsonschema/1-0-1",
                                json{{"sessionId", "0123456789abcdef0123456789abcdef"}});
    event.contexts.emplace_back("iglu:com.qimaudio.plugin/gui_session/jsonschema/1-0-1",
                                json{{"sessionId", "fedcba9876543210fedcba9876543210"}});
    return event;
}

struct cStoreFolder
{
    cStoreFolder() : fPath(makeBenchTempDir("bench_analytics_track")) {}
    ~cStoreFolder() { std::filesystem::remove_all(fPath); }
    std::string file(const char* name) const { return (fPath / name).string(); }
    const std::filesystem::path fPath;
};

void BM_TrackIntoFileStore(benchmark::State& state)
{
    const cStoreFolder folder;
    // No endpoint: nothing is sent, so only tracking is measured.
    Emitter emitter("", Emitter::Method::POST, Emitter::Protocol::HTTPS, 200, 50000, 1000, folder.file("events.db"));
    Subject subject;
    subject.set_user_id("1234567");
    subject.set_screen_resolution(1920, 1080);
    subject.set_timezone("Europe/Berlin");
    Tracker tracker(emitter, &subject, nullptr, "pc", "QIM Tandrel", "", false, true);
    double value = 0;
    for (auto _ : state)
        tracker.track_self_describing_event(parameterChange(value += 0.5));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackIntoFileStore);

void BM_PlainInsertsOfTheSameRow(benchmark::State& state)
{
    const cStoreFolder folder;
    // The row the tracker writes, taken from a store in memory.
    Emitter memory("", Emitter::Method::POST, Emitter::Protocol::HTTPS, 200, 50000, 1000, "");
    Subject subject;
    subject.set_user_id("1234567");
    {
        Tracker tracker(memory, &subject, nullptr, "pc", "QIM Tandrel", "", false, true);
        tracker.track_self_describing_event(parameterChange(0.5));
    }
    const std::string row = memory.store().oldest(1).at(0).payload;

    SQLite::Database db(folder.file("plain.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("CREATE TABLE events (id INTEGER PRIMARY KEY, payload TEXT NOT NULL)");
    for (auto _ : state) {
        SQLite::Statement insert(db, "INSERT INTO events (payload) VALUES (?)");
        insert.bind(1, row);
        insert.exec();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainInsertsOfTheSameRow);

} // namespace

BENCHMARK_MAIN();
