#pragma once
// A sample map database in a fresh temporary folder: the table samples(path, cat, md5, dom, x, y, z, w), filled
// from rows given by the test, and the load and filter queries and column names that read it.

#include "dravel/DravelSoundAnalysis/SampleDatabase.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace DravelTest {

struct SampleMapRow
{
    std::optional<std::string> path;
    std::optional<std::string> cat;
    std::optional<std::string> md5;
    std::optional<std::string> dom;
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 0;
};

inline constexpr const char* kSampleMapLoadQuery = "SELECT path AS key, cat AS category, md5 AS hash, dom AS domain, "
                                                   "x AS cx, y AS cy, z AS cz, w AS cw FROM samples";
inline constexpr const char* kSampleMapFilterQuery = "SELECT path AS key FROM samples WHERE cat = 'Kick'";

inline void configureSampleMap(cSampleDatabase& map)
{
    map.setColumnNames("key", "category", "hash", "domain", {"cx", "cy", "cz", "cw"});
}

class cSampleMapFixture
{
public:
    explicit cSampleMapFixture(const std::vector<SampleMapRow>& rows = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "samplemap-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        path = folder / "samples.db";
        database = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        database->exec("CREATE TABLE samples(path TEXT, cat TEXT, md5 TEXT, dom TEXT, x REAL, y REAL, z REAL, w REAL)");
        insert(rows);
    }
    ~cSampleMapFixture()
    {
        database.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    cSampleMapFixture(const cSampleMapFixture&) = delete;
    cSampleMapFixture& operator=(const cSampleMapFixture&) = delete;

    void insert(const std::vector<SampleMapRow>& rows)
    {
        SQLite::Transaction transaction(*database);
        SQLite::Statement insert(*database, "INSERT INTO samples VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const SampleMapRow& row : rows) {
            int column = 1;
            for (const auto* text : {&row.path, &row.cat, &row.md5, &row.dom}) {
                if (*text) {
                    insert.bind(column, **text);
                } else {
                    insert.bind(column);
                }
                ++column;
            }
            for (const double v : {row.x, row.y, row.z, row.w}) {
                insert.bind(column++, v);
            }
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    }

    // The file's bytes, to tell whether a query changed it.
    std::string contents() const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder;
    std::filesystem::path path;
    std::unique_ptr<SQLite::Database> database;
};

} // namespace DravelTest
