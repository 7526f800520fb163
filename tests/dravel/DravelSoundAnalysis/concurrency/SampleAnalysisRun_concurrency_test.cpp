// The analysis run hands its batches to a consumer thread that empties the value as the scripts do: where the
// batches are cut, which domain each closes, and that no batch is written over an unconsumed one.

#include "tests/support/soundanalysis/AnalysisRunFixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Diluculum::LuaValue;

class SampleAnalysisRunBatches : public DravelTest::cAnalysisRunFixture
{};

TEST_F(SampleAnalysisRunBatches, CutsBySizeAndByDomainEnd)
{
    struct cWant
    {
        std::vector<std::string> names;
        std::string endOfDomain;
    };
    struct Row
    {
        const char* what;
        std::vector<std::string> sound;
        std::vector<std::string> user;
        int batchSize;
        std::vector<cWant> want;
    };
    const Row rows[] = {
        {"two domains",
         {"a.wav", "b.wav", "c.wav"},
         {"d.wav", "e.wav"},
         100,
         {{{"a.wav", "b.wav", "c.wav"}, "sound"}, {{"d.wav", "e.wav"}, "user"}}},
        {"five by two",
         {},
         {"f0.wav", "f1.wav", "f2.wav", "f3.wav", "f4.wav"},
         2,
         {{{"f0.wav", "f1.wav"}, ""}, {{"f2.wav", "f3.wav"}, ""}, {{"f4.wav"}, "user"}}},
        {"four by two",
         {},
         {"f0.wav", "f1.wav", "f2.wav", "f3.wav"},
         2,
         {{{"f0.wav", "f1.wav"}, ""}, {{"f2.wav", "f3.wav"}, ""}, {{}, "user"}}},
        {"position 0 never cuts",
         {},
         {"f0.wav", "f1.wav", "f2.wav"},
         1,
         {{{"f0.wav", "f1.wav"}, ""}, {{"f2.wav"}, ""}, {{}, "user"}}},
        {"no file", {}, {}, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(fGlobals->domainFolder("sound"));
        std::filesystem::remove_all(fGlobals->domainFolder("user"));
        std::filesystem::create_directories(fGlobals->domainFolder("sound"));
        std::filesystem::create_directories(fGlobals->domainFolder("user"));
        for (const std::string& name : row.sound)
            write("sound", name, silentWav());
        for (const std::string& name : row.user)
            write("user", name, silentWav());
        run(args(list({"sound", "user"}), {}, row.batchSize));
        const auto got = batches();
        ASSERT_EQ(got.size(), row.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].filenames(), row.want[i].names) << "batch " << i;
            EXPECT_EQ(got[i].fEndOfDomain, row.want[i].endOfDomain) << "batch " << i;
        }
    }
}

} // namespace
