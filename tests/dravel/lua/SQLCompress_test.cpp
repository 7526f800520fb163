// The compress and uncompress SQL functions: the length prefix, a hand-built stored block, round trips, and null
// for malformed or oversized input.

#include "dravel/lua/SQLAccess.h"

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

namespace {

using tBytes = std::vector<uint8_t>;

// Every test gets a fresh in-memory database, and the functions are reached only through SQL text,
// as an application would reach them.
class SQLCompress : public ::testing::Test
{
protected:
    // Runs a one-value query with an optional blob parameter.
    tBytes query(const std::string& sql, const tBytes* param = nullptr, bool* isNull = nullptr)
    {
        // If param is left null, the statement must contain no placeholder that matters, since an
        // unbound one reads as SQL null.
        SQLite::Statement st(fDb, sql);
        if (param)
            st.bind(1, param->data(), static_cast<int>(param->size()));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(st.executeStep());
        SQLite::Column c = st.getColumn(0);
        if (isNull)
            *isNull = c.isNull();
        // SQLite hands back a null pointer for SQL null and for a zero-length blob, with a byte
        // count of 0. Both therefore become an empty vector, and only isNull tells them apart.
        const auto* p = static_cast<const uint8_t*>(c.getBlob());
        return tBytes(p, p + c.getBytes());
    }

    // Registered before the connection opens: only connections opened afterwards get the functions.
    bool fLoaded = (QIM::SQL::loadDatabaseExtensions(), true);
    // Has to stay declared after fLoaded: members are initialised in declaration order, so moving
    // it up would open the connection too early.
    SQLite::Database fDb{":memory:", SQLite::OPEN_READWRITE};
};

TEST_F(SQLCompress, LengthPrefixUsesSevenBitGroupsWithTheEndMarkOnTheLastByte)
{
    struct Case
    {
        int length;
        tBytes prefix;
    };
    // The most significant group comes first. For example, 300 = 2 * 128 + 44 gives 0x02, then 44
    // with the top bit set, 0x2C | 0x80 = 0xAC.
    const Case cases[] = {
        {0, {0x80}}, {1, {0x81}}, {127, {0xFF}}, {128, {0x01, 0x80}}, {300, {0x02, 0xAC}}, {16384, {0x01, 0x00, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const tBytes input(c.length, 0);
        const tBytes out = query("select compress(?)", &input);
        // zSize goes in as the worst-case capacity and comes back from compress() as the real
        // size, hence the resize before the bytes are compared.
        uLongf zSize = compressBound(input.size());
        tBytes z(zSize);
        ASSERT_EQ(Z_OK, compress(z.data(), &zSize, input.data(), input.size()));
        z.resize(zSize);
        tBytes expected = c.prefix;
        expected.insert(expected.end(), z.begin(), z.end());
        EXPECT_EQ(expected, out);
    }
}

TEST_F(SQLCompress, UncompressReadsAHandBuiltStoredBlock)
{
    // Length 3; zlib header 78 01; final stored block of 3 bytes (LEN 0003, NLEN FFFC); "abc"; adler-32 024D0127.
    const tBytes blob = {0x83, 0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x02, 0x4D, 0x01, 0x27};
    EXPECT_EQ((tBytes{'a', 'b', 'c'}), query("select uncompress(?)", &blob));

    // Length 0, zlib header 78 9C, an empty final block 03 00 and adler-32 1. This must give an
    // empty blob, which is different from null.
    const tBytes empty = {0x80, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    bool isNull = true;
    EXPECT_TRUE(query("select uncompress(?)", &empty, &isNull).empty());
    EXPECT_FALSE(isNull);
}

TEST_F(SQLCompress, RoundTripKeepsEveryByteAndShrinksRepetitiveText)
{
    tBytes input;
    // Every seventh byte is zero, so code that treats the data as a zero-terminated string would
    // lose nearly everything.
    for (int i = 0; i < 5000; ++i)
        input.push_back(static_cast<uint8_t>(i % 7 == 0 ? 0 : 'a' + i % 26));
    EXPECT_EQ(input, query("select uncompress(compress(?))", &input));

    fDb.exec("create table t(v)");
    // In SQLite's printf a precision on %c repeats the character, which makes a text of 10000 x.
    fDb.exec("insert into t values (compress(printf('%.*c', 10000, 'x')))");
    EXPECT_LT(fDb.execAndGet("select length(v) from t").getInt(), 100);
    EXPECT_EQ(std::string(10000, 'x'), fDb.execAndGet("select cast(uncompress(v) as text) from t").getString());
}

TEST_F(SQLCompress, MalformedOrOversizedInputGivesNull)
{
    // 2000 = 15 * 128 + 80, so the prefix is 0F D0, the zlib header sits at index 2 and 3, and the
    // deflate data starts at index 4. The edits below rely on these positions.
    const tBytes valid = query("select compress(zeroblob(2000))");
    tBytes truncated = valid;
    // Cuts into the four-byte checksum at the end, so the data itself is still complete.
    truncated.resize(valid.size() - 3);
    tBytes corrupt = valid;
    corrupt[4] ^= 0xFF;
    tBytes longer = valid; // claims one byte more than the data holds
    // Turns D0 into D1, a claim of 2001 bytes, without touching the end mark in the top bit.
    longer[1] = static_cast<uint8_t>(longer[1] + 1);
    const tBytes cases[] = {
        {0x05},                                                 // length never ends
        {0x01, 0x01, 0x01, 0x01, 0x01, 0x80, 0x78},             // six length bytes
        {0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0x78, 0x9C},             // 2^35 - 1
        {0x83, 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, // claims 3, holds 0
        {0x40, 0x00, 0x00, 0x80, 0x78, 0x9C, 0x03, 0x00},       // 128 MiB claimed by 4 bytes of data
        truncated,
        corrupt,
        longer,
    };
    for (const tBytes& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        bool isNull = false;
        query("select uncompress(?)", &c, &isNull);
        EXPECT_TRUE(isNull);
    }
    bool isNull = false;
    for (const char* sql : {"select uncompress(null)", "select uncompress(x'')", "select uncompress('')"}) {
        query(sql, nullptr, &isNull);
        EXPECT_TRUE(isNull) << sql;
    }

    // The limit is one below the 2000 bytes that the prefix claims. The compressed blob is far
    // smaller, so binding it still works and only the result is too long.
    sqlite3_limit(fDb.getHandle(), SQLITE_LIMIT_LENGTH, 1999);
    query("select uncompress(?)", &valid, &isNull);
    EXPECT_TRUE(isNull);
    // A result of exactly the limit is allowed.
    sqlite3_limit(fDb.getHandle(), SQLITE_LIMIT_LENGTH, 2000);
    EXPECT_EQ(tBytes(2000, 0), query("select uncompress(?)", &valid, &isNull));
}

} // namespace
