#pragma once
// The analytics tests: folder globals with a real HTTP state (trusting the test CA once asked), the network
// layer registered, an injectable monotonic clock, and the events read back from the event store or from what a
// loopback collector received, taken apart into event name, data and context names.

#include "dravel/DravelAnalytics/cSnowplowAnalytics.h"
#include "dravel/DravelHTTP/DravelNetwork.h"
#include "dravel/DravelHTTP/cDravelHTTPGlobalState.h"
#include "platform/common/LogUtils.h"
#include "platform/kits/tracker/EventStore.h"
#include "tests/support/FolderGlobals.h"
#include "tests/support/LoopbackHttpServer/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpServer/TestCertificates.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DravelTest {

using json = nlohmann::json;

// One tracked event as the collector gets it.
struct cTrackedEvent
{
    std::string eventId;
    std::string schema; // the event's schema URI
    json data;
    std::vector<std::string> contextSchemas; // in order
    json contexts;                           // the context objects, in order

    // The short name of a schema URI: "iglu:v/<name>/jsonschema/1-0-0" -> name.
    static std::string nameOf(const std::string& schema)
    {
        const size_t start = schema.find('/') + 1;
        return schema.substr(start, schema.find('/', start) - start);
    }
    std::string name() const { return nameOf(schema); }
    std::vector<std::string> contextNames() const
    {
        std::vector<std::string> names;
        for (const std::string& s : contextSchemas)
            names.push_back(nameOf(s));
        return names;
    }
    // The data of the context of that name; null when there is none.
    json context(const std::string& contextName) const
    {
        for (const json& c : contexts)
            if (nameOf(c["schema"]) == contextName)
                return c["data"];
        return nullptr;
    }

    static cTrackedEvent decode(const json& payload)
    {
        cTrackedEvent event;
        event.eventId = payload.at("eid");
        const json unstruct = json::parse(payload.at("ue_pr").get<std::string>());
        event.schema = unstruct.at("data").at("schema");
        event.data = unstruct.at("data").at("data");
        event.contexts = json::parse(payload.at("co").get<std::string>()).at("data");
        for (const json& c : event.contexts)
            event.contextSchemas.push_back(c.at("schema"));
        return event;
    }
};

class cAnalyticsGlobals : public cFolderGlobals
{
public:
    std::shared_ptr<iDravelHTTPGlobalState> getHTTPGlobalState() override { return fState; }
    std::shared_ptr<cDravelHTTPGlobalState> fState = std::make_shared<cDravelHTTPGlobalState>("", "");
};

class cAnalyticsTest : public ::testing::Test
{
protected:
    cAnalyticsTest() { registerDravelNetwork(); }
    // Verbose tracing is switched on by the tests that read traces.
    ~cAnalyticsTest() override { QIM::verboseTracing(false, false); }

    // A file of the "app" domain; returns its full path.
    std::string putApp(const char* path, const std::string& content)
    {
        fGlobals->saveTextResource("app", path, false, content, false);
        return fGlobals->getFullPath("app", path, false);
    }
    void trustTestCA()
    {
        fGlobals->fState =
            std::make_shared<cDravelHTTPGlobalState>("", putApp("cacert.pem", cTestCertificates::get().fCA));
    }
    void setCollector(const std::string& url) { putApp("Settings/endpoints.csv", "analyticsCollector," + url + "\n"); }

    // Analytics without a collector (the events stay in the store) on the test's clock.
    std::unique_ptr<cSnowplowAnalytics> makeAnalytics(const iAnalytics::Context& context)
    {
        std::filesystem::create_directories(std::filesystem::path(fStorePath).parent_path());
        cAnalyticsWiring wiring;
        wiring.fNow = [this] { return fNow; };
        return std::make_unique<cSnowplowAnalytics>(fStorePath, context, std::move(wiring));
    }
    // What the store at path holds, oldest first.
    static std::vector<cTrackedEvent> storedEvents(const std::string& path)
    {
        EventStore store(path);
        std::vector<cTrackedEvent> events;
        for (const EventStore::Row& row : store.oldest(100000))
            events.push_back(cTrackedEvent::decode(json::parse(row.payload)));
        return events;
    }
    std::vector<cTrackedEvent> storedEvents() const { return storedEvents(fStorePath); }

    std::shared_ptr<cAnalyticsGlobals> fGlobals = std::make_shared<cAnalyticsGlobals>();
    cGlobalsRegistration fRegistration{fGlobals};
    std::string fStorePath = fGlobals->getFullPath("user", "Data/events.db", false);
    std::chrono::steady_clock::time_point fNow{std::chrono::hours(100)};
};

// A TLS collector for 127.0.0.1 signed by the test CA, answering "ok" at "/collect".
inline std::unique_ptr<cLoopbackHttpServer> collector(int status = 200, const std::string& answer = "ok")
{
    const cTestCertificates& certs = cTestCertificates::get();
    auto server = std::make_unique<cLoopbackHttpServer>(certs.fServerCertificate, certs.fServerKey);
    server->route("/collect", cRoute::text(status, answer));
    return server;
}

// Every event of every POST the server received, in the order received.
inline std::vector<cTrackedEvent> receivedEvents(const cLoopbackHttpServer& server)
{
    std::vector<cTrackedEvent> events;
    for (const cRecordedRequest& request : server.requests()) {
        const json body = json::parse(request.fBody);
        for (const json& payload : body.at("data"))
            events.push_back(cTrackedEvent::decode(payload));
    }
    return events;
}

// Waits until the server got count events (counted by their event-type member, which the texts inside an event
// hold only escaped); false after the timeout.
inline bool waitForEvents(const cLoopbackHttpServer& server, size_t count,
                          std::chrono::seconds timeout = std::chrono::seconds(120))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        size_t seen = 0;
        for (const cRecordedRequest& request : server.requests())
            for (size_t at = request.fBody.find(R"("e":"ue")"); at != std::string::npos;
                 at = request.fBody.find(R"("e":"ue")", at + 1))
                ++seen;
        if (seen >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace DravelTest
