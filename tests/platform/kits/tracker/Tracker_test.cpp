// The tracker's events as they lie in the store: fields, subject, the event and its contexts as JSON texts.

#include "platform/kits/tracker/Tracker.h"

#include "platform/kits/tracker/Emitter.h"
#include "platform/kits/tracker/Subject.h"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Trackers write here into an emitter that is never started and has no endpoint, so every tracked
// event stays in its in-memory store and can be read back as JSON. The emitter and the subject
// belong to the fixture and outlive the Tracker each test builds on them. A stored event is a flat
// object whose ue_pr and co fields hold JSON as text, so the tests parse twice: first the row,
// then the field.
class TrackerTest : public ::testing::Test
{
protected:
    std::vector<json> stored()
    {
        std::vector<json> events;
        for (const EventStore::Row& row : fEmitter.store().oldest(100))
            events.push_back(json::parse(row.payload));
        return events;
    }

    // No endpoint: the events stay in the store.
    Emitter fEmitter{"", Emitter::Method::POST, Emitter::Protocol::HTTPS, 200, 50000, 1000, ""};
    Subject fSubject;
};

TEST_F(TrackerTest, AnEventCarriesTheTrackerFieldsTheSubjectAndItsContexts)
{
    fSubject.set_user_id("42");
    fSubject.set_screen_resolution(1920, 1080);
    fSubject.set_timezone("Europe/Berlin");
    // The empty text before the two flags leaves out tna, and the final true adds the desktop
    // context checked below.
    Tracker tracker(fEmitter, &fSubject, nullptr, "pc", "Product", "", false, true);
    Tracker::SelfDescribingEvent event(SelfDescribingJson("iglu:v/e/jsonschema/1-0-0", json{{"k", 1}}));
    event.contexts.emplace_back("iglu:v/c/jsonschema/1-0-0", json{{"c", "x"}});
    tracker.track_self_describing_event(event);
    tracker.track_self_describing_event(event);

    const std::vector<json> events = stored();
    ASSERT_EQ(events.size(), 2u);
    const json& e = events[0];
    EXPECT_EQ(e["e"], "ue");
    EXPECT_EQ(e["p"], "pc");
    EXPECT_EQ(e["aid"], "Product");
    EXPECT_EQ(e["uid"], "42");
    EXPECT_EQ(e["res"], "1920x1080");
    EXPECT_EQ(e["tz"], "Europe/Berlin");
    EXPECT_FALSE(e.contains("tna"));
    // 36 is the length of a UUID as text: 32 hex digits and 4 hyphens.
    EXPECT_EQ(e["eid"].get<std::string>().size(), 36u);
    // Both rows come from the same event object, so the id is made at each tracking call and not
    // with the event.
    EXPECT_NE(e["eid"], events[1]["eid"]);
    EXPECT_FALSE(e["dtm"].get<std::string>().empty());

    const json unstruct = json::parse(e["ue_pr"].get<std::string>());
    EXPECT_EQ(unstruct, (json{{"schema", kUnstructEventSchema},
                              {"data", {{"schema", "iglu:v/e/jsonschema/1-0-0"}, {"data", {{"k", 1}}}}}}));
    const json contexts = json::parse(e["co"].get<std::string>());
    EXPECT_EQ(contexts["schema"], kContextsSchema);
    // The caller's context comes first and the desktop context is appended after it, which gives
    // two.
    ASSERT_EQ(contexts["data"].size(), 2u);
    EXPECT_EQ(contexts["data"][0], (json{{"schema", "iglu:v/c/jsonschema/1-0-0"}, {"data", {{"c", "x"}}}}));
    EXPECT_EQ(contexts["data"][1]["schema"], kDesktopContextSchema);
    EXPECT_TRUE(contexts["data"][1]["data"].contains("osType"));
}

TEST_F(TrackerTest, WithoutContextsOrSubjectFieldsThoseAreLeftOut)
{
    Tracker tracker(fEmitter, &fSubject, nullptr, "pc", "", "ns", false, false);
    tracker.track_self_describing_event(Tracker::SelfDescribingEvent(SelfDescribingJson("s", json::object())));
    // at() throws on an empty list, so an event that was not stored fails the test cleanly.
    const json e = stored().at(0);
    EXPECT_FALSE(e.contains("co"));
    EXPECT_FALSE(e.contains("uid"));
    EXPECT_FALSE(e.contains("res"));
    EXPECT_EQ(e["tna"], "ns");
}

TEST_F(TrackerTest, InvalidUtf8IsReplacedAndControlBytesEscaped)
{
    Tracker tracker(fEmitter, &fSubject, nullptr, "pc", "app\xff", "", false, false);
    // \xc3 opens a two-byte sequence, but \x28 is "(" and cannot continue it. Only the first byte
    // is replaced, by U+FFFD (ef bf bd), and the bracket survives.
    const std::string name = std::string("a\"b\x01\n") + "\xc3\x28";
    tracker.track_self_describing_event(Tracker::SelfDescribingEvent(SelfDescribingJson("s", json{{"name", name}})));
    const json e = stored().at(0);
    EXPECT_EQ(e["aid"], "app\xef\xbf\xbd");
    const json unstruct = json::parse(e["ue_pr"].get<std::string>());
    // The quote, \x01 and the line break return unchanged after both parses, so they were escaped
    // at each level.
    EXPECT_EQ(unstruct["data"]["data"]["name"], "a\"b\x01\n\xef\xbf\xbd(");
}

TEST_F(TrackerTest, RefusesSessionsAndBase64)
{
    // Only the pointer being non-null counts. It does not point to a ClientSession, so the
    // constructor must throw before reading through it.
    EXPECT_THROW(Tracker(fEmitter, &fSubject, reinterpret_cast<ClientSession*>(this), "pc", "", "", false, true),
                 std::invalid_argument);
    EXPECT_THROW(Tracker(fEmitter, &fSubject, nullptr, "pc", "", "", true, true), std::invalid_argument);
}

} // namespace
