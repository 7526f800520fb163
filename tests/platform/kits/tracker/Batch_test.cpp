// Packing stored events into POST bodies: the limits, the order, and rows that can never be sent.

#include "platform/kits/tracker/Batch.h"

#include "tests/platform/kits/tracker/TrackerLogCapture.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using DravelTest::cTrackerLogCapture;
using json = nlohmann::json;
using ::testing::ElementsAre;

// Each test fills an in-memory EventStore with JSON rows, calls next_batch on it, and compares the
// returned body and ids with the rows that are left in the store. Packing has a side effect these
// tests rely on: rows that can never be sent are deleted and traced during the call, while
// sendable rows stay in place. The row builder's padding sets a row's size, which decides whether
// the row count or the byte limit ends a batch.
std::string event(int n, size_t padding = 0)
{
    return json{{"n", n}, {"pad", std::string(padding, 'p')}}.dump();
}

TEST(Batch, HoldsAtMostTheSendLimitOldestFirstStampedWithTheSendingTime)
{
    EventStore store("");
    for (int i = 0; i < 250; ++i)
        store.add(event(i));
    const Batch batch = next_batch(store, 200, 50000, "1234");
    const json body = json::parse(batch.body);
    EXPECT_EQ(body["schema"], kPayloadDataSchema);
    ASSERT_EQ(body["data"].size(), 200u);
    ASSERT_EQ(batch.ids.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(body["data"][i]["n"], i);
        EXPECT_EQ(body["data"][i]["stm"], "1234");
    }
    EXPECT_EQ(store.size(), 250u) << "packing removes nothing that can be sent";
}

TEST(Batch, FillsTheByteLimitAndNoMore)
{
    for (const size_t padding : {100u, 997u, 4000u}) {
        SCOPED_TRACE(padding);
        EventStore store("");
        for (int i = 0; i < 200; ++i)
            store.add(event(i, padding));
        const Batch batch = next_batch(store, 200, 50000, "1");
        ASSERT_FALSE(batch.ids.empty());
        EXPECT_LE(batch.body.size(), 50000u);
        const json body = json::parse(batch.body);
        ASSERT_EQ(body["data"].size(), batch.ids.size());
        // Fewer than 200 rows means the byte limit ended the batch. Padding 100 gives stamped rows
        // of under 130 bytes, so all 200 fit; 997 gives about 1 KB each and stops near 48 rows.
        if (batch.ids.size() < 200) {
            json next = json::parse(event(static_cast<int>(batch.ids.size()), padding));
            next["stm"] = "1";
            // Rows are numbered from 0 and packed oldest first, so the batch size is also the
            // number of the first row left out. The 1 is the comma that would precede it.
            EXPECT_GT(batch.body.size() + 1 + next.dump().size(), 50000u);
        }
    }
}

TEST(Batch, RowsThatCannotBeSentAreDroppedAndTraced)
{
    const std::string head = std::string(R"({"schema":")") + kPayloadDataSchema + R"(","data":[)";
    // An event that, stamped, fills a body exactly.
    const std::string stampedShell = R"({"a":"","stm":"1"})";
    // The 2 is the closing "]}". The shell is counted with its stamp because stm is added during
    // packing and takes bytes too.
    const std::string exact = R"({"a":")" + std::string(50000 - head.size() - 2 - stampedShell.size(), 'x') + "\"}";
    struct Case
    {
        const char* name;
        std::string row;
        size_t sent; // events of the first body; 0: the row is dropped
    };
    // The last case leaves room for both rows, while the exact one leaves no byte for the second.
    // Counting the outer object, 33 levels pass and 34 are dropped.
    const Case cases[] = {
        {"not JSON", "not json", 0},
        {"array", "[1,2]", 0},
        {"string", "\"text\"", 0},
        {"empty", "", 0},
        {"invalid UTF-8", "{\"a\":\"\xff\"}", 0},
        {"nested too deep", "{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}", 0},
        {"too big alone", R"({"a":")" + std::string(50000, 'x') + "\"}", 0},
        {"exactly fills a body", exact, 1},
        {"nested as deep as allowed", "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cTrackerLogCapture log;
        EventStore store("");
        store.add(c.row);
        // A good row behind the tested one shows that a dropped row does not end the packing.
        store.add(event(1));
        const Batch batch = next_batch(store, 200, 50000, "1");
        EXPECT_LE(batch.body.size(), 50000u);
        const json body = json::parse(batch.body);
        if (c.sent) {
            EXPECT_EQ(batch.ids.size(), c.sent);
            EXPECT_EQ(store.size(), 2u);
            EXPECT_TRUE(log.taken().empty());
        } else {
            ASSERT_EQ(body["data"].size(), 1u);
            EXPECT_EQ(body["data"][0]["n"], 1);
            EXPECT_EQ(store.size(), 1u);
            EXPECT_THAT(log.taken(), ElementsAre("ERROR Analytics: dropped 1 stored events that cannot be sent"));
        }
    }
}

TEST(Batch, AStoreOfUnsendableRowsEndsEmptyWithNothingToSend)
{
    cTrackerLogCapture log;
    EventStore store("");
    for (int i = 0; i < 450; ++i)
        store.add("broken");
    const Batch batch = next_batch(store, 200, 50000, "1");
    EXPECT_TRUE(batch.ids.empty());
    EXPECT_TRUE(batch.body.empty());
    EXPECT_EQ(store.size(), 0u);
    // One call works through the whole store instead of giving up after the first 200 rows; three
    // lines match rounds of 200, 200 and 50.
    EXPECT_EQ(log.taken().size(), 3u);
}

TEST(Batch, TextsWithQuotesAndControlBytesStayValidJson)
{
    EventStore store("");
    // The NUL is appended as a char because a literal converted to std::string would end at it.
    const std::string awkward = std::string("quote \" backslash \\ nul ") + '\0' + " bell \a end";
    store.add(json{{"v", awkward}}.dump());
    const json body = json::parse(next_batch(store, 200, 50000, "1").body);
    EXPECT_EQ(body["data"][0]["v"], awkward);
}

} // namespace
