// The drive manager: the order of a rebuild, enabling entries, removals, and keys that stay unique.

#include "platform/audio/api/cDriveManager.h"
#include "tests/platform/audio/api/IdleProcessor.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Block::cDriveManager;
using Block::kDriveBaseGain;
using Block::kDriveBaseSource;
using Block::kDriveBaseSplit;

// The processors in the order they are driven, as raw pointers, so that tests compare them by
// address.
std::vector<Block::iProcessor*> listed(const cDriveManager& manager)
{
    std::vector<Block::iProcessor*> processors;
    for (const Block::cDriveEntry& entry : manager.getDriveList())
        processors.push_back(entry.fProcessor);
    return processors;
}

// The active flags in the same order as listed() gives, so position i of both belongs to the same
// entry.
std::vector<bool> activeFlags(const cDriveManager& manager)
{
    std::vector<bool> flags;
    for (const Block::cDriveEntry& entry : manager.getDriveList())
        flags.push_back(entry.fActive);
    return flags;
}

struct cOrderCase
{
    const char* name;
    std::vector<int> bases;      // registration order
    std::vector<int> driveOrder; // indexes into bases, as driven
};

TEST(DriveManager, RebuildListsHighestKeyFirst)
{
    // A key is the base plus a serial counted over all registrations, and the highest key is
    // driven first. In the last case the keys are split+0, source+1, gain+2 and split+3. The
    // source band lies above split and split above gain, so the order is 1, 3, 0, 2.
    const cOrderCase cases[] = {
        {"gain, noise FX with driverprio 2, split",
         {kDriveBaseGain, kDriveBaseSource + 2000, kDriveBaseSplit},
         {1, 2, 0}},
        {"newest first within a band", {kDriveBaseGain, kDriveBaseGain, kDriveBaseGain}, {2, 1, 0}},
        {"a higher driverprio before a newer source", {kDriveBaseSource + 1000, kDriveBaseSource}, {0, 1}},
        {"bands before serials", {kDriveBaseSplit, kDriveBaseSource, kDriveBaseGain, kDriveBaseSplit}, {1, 3, 0, 2}},
    };
    for (const cOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        cDriveManager manager;
        // Sized once and not grown afterwards, because the manager is given the addresses of the
        // elements and a reallocation would move them.
        std::vector<DravelTest::cIdleProcessor> processors(c.bases.size());
        std::vector<int> keys;
        for (size_t i = 0; i < c.bases.size(); ++i)
            keys.push_back(manager.addProcessor(c.bases[i], &processors[i]));
        // Serials start at 0 in a new manager and rise by one per registration, whatever the band.
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(c.bases[i] + static_cast<int>(i), keys[i]);
        // Registering alone lists nothing; the drive list is filled by rebuild().
        EXPECT_TRUE(manager.getDriveList().empty());

        manager.rebuild();
        std::vector<Block::iProcessor*> expected;
        for (int index : c.driveOrder)
            expected.push_back(&processors[static_cast<size_t>(index)]);
        EXPECT_EQ(expected, listed(manager));
        // fIndex of an entry is its position in the list, counted from 0 at the highest key.
        for (size_t i = 0; i < manager.getDriveList().size(); ++i)
            EXPECT_EQ(static_cast<int>(i), manager.getDriveList()[i].fIndex);
    }
}

TEST(DriveManager, SetEnabledSwitchesOnlyListedEntriesUntilTheNextRebuild)
{
    cDriveManager manager;
    DravelTest::cIdleProcessor gain, split, late;
    const int gainKey = manager.addProcessor(kDriveBaseGain, &gain);
    const int splitKey = manager.addProcessor(kDriveBaseSplit, &split);

    // Before any rebuild nothing is listed, so nothing changes and the rebuild lists it active.
    manager.setEnabled(gainKey, false);
    manager.rebuild();
    EXPECT_EQ((std::vector<bool>{true, true}), activeFlags(manager));

    // The split has the higher key and stands first, so the gain is the second flag.
    manager.setEnabled(gainKey, false);
    EXPECT_EQ((std::vector<bool>{true, false}), activeFlags(manager));
    // Switching off and on again brings the entry back while the gain beside it stays off.
    manager.setEnabled(splitKey, false);
    manager.setEnabled(splitKey, true);
    EXPECT_EQ((std::vector<bool>{true, false}), activeFlags(manager));

    // Registered after the rebuild: not listed yet, so switching it touches no other entry.
    const int lateKey = manager.addProcessor(kDriveBaseSource, &late);
    manager.setEnabled(lateKey, false);
    // A key that belongs to no entry is ignored without an error.
    manager.setEnabled(12345, false);
    EXPECT_EQ((std::vector<bool>{true, false}), activeFlags(manager));

    // A rebuild makes new entries that all start active, so the gain, off until now, is on again.
    // Whoever needs an entry off must switch it again after each rebuild.
    manager.rebuild();
    EXPECT_EQ((std::vector<Block::iProcessor*>{&late, &split, &gain}), listed(manager));
    EXPECT_EQ((std::vector<bool>{true, true, true}), activeFlags(manager));
    manager.setEnabled(lateKey, false);
    EXPECT_EQ((std::vector<bool>{false, true, true}), activeFlags(manager));
}

TEST(DriveManager, RemovedRegistrationsLeaveAtTheNextRebuild)
{
    cDriveManager manager;
    DravelTest::cIdleProcessor a, b, c;
    const int aKey = manager.addProcessor(kDriveBaseGain, &a);
    const int bKey = manager.addProcessor(kDriveBaseGain, &b);
    manager.addProcessor(kDriveBaseGain, &c);
    manager.rebuild();

    // Removing a key twice, or one that was never given out, does nothing.
    manager.removeProcessor(bKey);
    manager.removeProcessor(bKey);
    manager.removeProcessor(99999);
    // The list still points to b after its removal, so a removed processor has to stay alive until
    // the next rebuild.
    EXPECT_EQ((std::vector<Block::iProcessor*>{&c, &b, &a}), listed(manager));

    manager.rebuild();
    EXPECT_EQ((std::vector<Block::iProcessor*>{&c, &a}), listed(manager));
    // The remaining entries are found under their own keys after the list shrank.
    manager.setEnabled(aKey, false);
    // With b gone, a stands second behind c, and its flag is the one that changed.
    EXPECT_EQ((std::vector<bool>{true, false}), activeFlags(manager));
    // Serials keep counting, so a new registration never takes a removed key.
    EXPECT_EQ(kDriveBaseGain + 3, manager.addProcessor(kDriveBaseGain, &b));
}

TEST(DriveManager, ASerialThatReachesTheNextBandNeverTakesAKeyInUse)
{
    // The serial is shared by all bands, which lie 20000 apart: the registrations after the first reach the keys
    // of the band above.
    const struct
    {
        const char* name;
        int first;
        int then;
        // One more than the distance to the upper band. In the first case the split takes serial 0
        // and the gains take 1 to 20001, so at serial 20000 base plus serial equals the split's
        // key. From gain to source the distance is two bands, hence 40001.
        int count;
    } cases[] = {
        {"gains after a split", kDriveBaseSplit, kDriveBaseGain, 20001},
        {"splits after a source", kDriveBaseSource, kDriveBaseSplit, 20001},
        {"gains after a source", kDriveBaseSource, kDriveBaseGain, 40001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cDriveManager manager;
        DravelTest::cIdleProcessor first, other;
        std::vector<int> keys{manager.addProcessor(c.first, &first)};
        // The same processor is registered over and over, and each registration gets its own key
        // and its own entry.
        for (int i = 0; i < c.count; ++i)
            keys.push_back(manager.addProcessor(c.then, &other));
        // In a sorted copy equal keys are neighbours, so adjacent_find reaching the end means that
        // no key occurs twice.
        std::vector<int> sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
        manager.rebuild();
        // A registration that replaced another under the same key would make the list shorter than
        // the number of keys.
        ASSERT_EQ(keys.size(), manager.getDriveList().size());
        const std::vector<Block::iProcessor*> processors = listed(manager);
        // The first registration is the one whose key the later serials run into, so it must still
        // be listed, and once.
        EXPECT_EQ(1, std::count(processors.begin(), processors.end(), &first));
    }
}

TEST(DriveManager, RebuildWithAKeepListListsOnlyThoseInOrder)
{
    cDriveManager manager;
    std::vector<DravelTest::cIdleProcessor> processors(4);
    for (auto& processor : processors)
        manager.addProcessor(kDriveBaseGain, &processor);
    std::vector<const Block::iProcessor*> registered;
    manager.getRegisteredProcessors(registered);
    ASSERT_EQ(registered.size(), 4u);
    // std::less orders pointers to unrelated objects consistently, which the built-in < does not
    // promise.
    EXPECT_TRUE(std::is_sorted(registered.begin(), registered.end(), std::less<const Block::iProcessor*>()));

    std::vector<const Block::iProcessor*> keep{&processors[0], &processors[2]};
    // The keep list is put in the same std::less order in which getRegisteredProcessors gives its
    // pointers.
    std::sort(keep.begin(), keep.end(), std::less<const Block::iProcessor*>());
    manager.rebuild(keep);
    // The two kept entries still stand with the highest key first, so the third processor comes
    // before the first whatever the order of the keep list.
    EXPECT_EQ(listed(manager), (std::vector<Block::iProcessor*>{&processors[2], &processors[0]}));
    // An entry left out is not switched by setEnabled.
    manager.setEnabled(kDriveBaseGain + 1, false);
    EXPECT_EQ(activeFlags(manager), (std::vector<bool>{true, true}));
    // The base plus serial 0 is the key of the first processor, which stands second in this list.
    manager.setEnabled(kDriveBaseGain, false);
    EXPECT_EQ(activeFlags(manager), (std::vector<bool>{true, false}));

    // An empty keep list lists nothing, whereas rebuild() without an argument lists all
    // registrations.
    manager.rebuild(std::vector<const Block::iProcessor*>{});
    EXPECT_TRUE(manager.getDriveList().empty());
}

} // namespace
