// The sample map over a fresh database of fuzzed rows (NULLs, integers, reals with infinities, texts and blobs of
// any bytes), loaded and filtered with a fuzzed query text and fuzzed column names. The map ends loaded
// consistently, unchanged or empty, never half loaded, and the query never changes the database file.
//
// Input: the query, then up to eight column names (key, category, hash, domain, x, y, z, w), each ended by a
// 0x1F byte; what follows are rows of eight values, each a type byte and its bytes.

#include "dravel/DravelSoundAnalysis/SampleDatabase.h"
#include "fuzz/ByteReader.h"
#include "tests/support/soundanalysis/SampleMapFixture.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace {

std::string sampleMapFuzzField(FuzzByteReader& in)
{
    std::string text;
    while (in.more()) {
        const int b = in.byte();
        if (b == 0x1F) {
            break;
        }
        text.push_back(static_cast<char>(b));
    }
    return text;
}

void sampleMapFuzzRows(FuzzByteReader& in, SQLite::Database& database)
{
    SQLite::Transaction transaction(database);
    SQLite::Statement insert(database, "INSERT INTO samples VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int row = 0; row < 2000 && in.more(); ++row) {
        for (int column = 1; column <= 8; ++column) {
            const int type = in.byte();
            switch (type % 5) {
            case 0:
                insert.bind(column);
                break;
            case 1:
                insert.bind(column, static_cast<int64_t>(static_cast<int32_t>(in.word())) << (type / 5 % 33));
                break;
            case 2:
                insert.bind(column, static_cast<double>(in.number()) * (type >= 128 ? 1e300 : 1.0));
                break;
            default: {
                std::string bytes(static_cast<std::size_t>(in.byte() % 24), '\0');
                for (char& c : bytes) {
                    c = static_cast<char>(in.byte());
                }
                if (type % 5 == 3) {
                    insert.bind(column, bytes);
                } else {
                    insert.bind(column, bytes.data(), static_cast<int>(bytes.size()));
                }
            }
            }
        }
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

void sampleMapFuzzCheck(const cSampleDatabase& map, uint32_t before, bool failed)
{
    const uint32_t count = map.getSampleCount();
    const auto names = map.getNames();
    if (names->size() != count || map.getColors()->size() != count || map.getCoordinates()->size() != count ||
        map.getFilteredSamples()->size() != count || map.getFactorySamples()->size() != count) {
        abort();
    }
    if (failed && count != before && count != 0) {
        abort();
    }
    // Every tree node names a loaded sample.
    for (const auto& [key, dist] :
         map.getSimilarityList(static_cast<int32_t>(count) + 1, glm::vec4(0), std::numeric_limits<float>::max(),
                               [&](uint32_t i) { return i < count; })) {
        if (!(dist >= 0)) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzByteReader in(data, size);
    const std::string query = sampleMapFuzzField(in);
    std::vector<std::string> names = {"key", "category", "hash", "domain", "cx", "cy", "cz", "cw"};
    for (std::string& name : names) {
        if (in.more()) {
            std::string given = sampleMapFuzzField(in);
            if (!given.empty()) {
                name = given;
            }
        }
    }
    DravelTest::cSampleMapFixture fixture;
    sampleMapFuzzRows(in, *fixture.database);
    const std::string digest = fixture.contents();

    cSampleDatabase map;
    map.setColumnNames(names[0], names[1], names[2], names[3], {names[4], names[5], names[6], names[7]});
    try {
        map.setAllSamples(*fixture.database, DravelTest::kSampleMapLoadQuery);
    } catch (const std::exception&) {
    }
    for (const bool filter : {true, false, true}) {
        const uint32_t before = map.getSampleCount();
        bool failed = false;
        try {
            filter ? map.setFiltered(*fixture.database, query) : map.setAllSamples(*fixture.database, query);
        } catch (const std::exception&) {
            failed = true;
        }
        sampleMapFuzzCheck(map, before, failed);
    }
    if (fixture.contents() != digest) {
        abort();
    }
    return 0;
}
