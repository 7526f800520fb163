// The user-resource cache: keys and their entries, loading and reloading, calculations over sources, the purge
// order, and keys that are refused instead of read past a table.

#include "tests/dravel/globals/UserResourceFixture.h"
#include "tests/support/TraceCapture.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace DravelTest;

// Adds nothing of its own and only names the suite. The base constructor has reset the counters,
// registered the functions and fetched fGlobals before a test body starts.
class UserResourceCache : public cUserResourceFixture
{};

TEST_F(UserResourceCache, SameArgumentsGiveTheSameEntryAnotherSpecOrFlatFlagAnother)
{
    // The index becomes a letter, 0 giving A; the spec 2x follows it, then @@@, then F with the
    // domain and the name.
    EXPECT_EQ(fGlobals->makeUserResourceKey(0, "app", "knob.png", true, "2x"), "|||A2x@@@Fapp:knob.png");
    const auto entry = fGlobals->getUserResource(0, "app", "knob.png", true, "2x");
    EXPECT_EQ(fGlobals->getUserResource(0, "app", "knob.png", true, "2x"), entry);
    EXPECT_STREQ(entry->getKey(), "|||A2x@@@Fapp:knob.png");
    // Spec and flag must both tell entries apart, or a caller asking for 1x would be handed the 2x
    // picture.
    EXPECT_NE(fGlobals->getUserResource(0, "app", "knob.png", true, "1x"), entry);
    EXPECT_NE(fGlobals->getUserResource(0, "app", "knob.png", false, "2x"), entry);
    // With 0 written as A, 25 is the last index that has a letter. 26 must throw rather than put
    // the next character of the code table into the key.
    EXPECT_THROW(fGlobals->makeUserResourceKey(26, "app", "knob.png", true, ""), std::runtime_error);
}

TEST_F(UserResourceCache, AcquireLoadsOnceReloadMakesItAgainAndReleaseUncounts)
{
    const auto entry = fGlobals->getUserResource(0, "app", "knob.png", true, "2x");
    const auto first = entry->acquire(false);
    // The second call finds the resource already made, so the loader count stays at 1 and the 600
    // bytes are counted once.
    EXPECT_EQ(entry->acquire(false), first);
    EXPECT_EQ(gLoads.load(), 1);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 600);

    // A new size shows whether a reload replaces or adds: 700 means the first 600 were taken off
    // again, while 1300 would mean they were still counted.
    gLoadSize = 700;
    const auto again = entry->acquire(true);
    EXPECT_NE(again, first);
    EXPECT_EQ(gLoads.load(), 2);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 700);

    // Three acquires went before, yet a single release empties the entry, so release does not pair
    // up with acquire calls.
    entry->release();
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 0);
    EXPECT_EQ(entrySize(entry), 0);
}

TEST_F(UserResourceCache, CalculationKeyNamesItsSourceAndSpecWords)
{
    const std::string source = "|||A@@@Fapp:bg.png";
    // Calculations use small letters, so index 1 gives b. The group is put behind the whole source
    // key, which is how a key can be taken apart again from its end.
    const std::string key = fGlobals->makeUserCalculationKey(1, "half", source);
    EXPECT_EQ(key, "|||A@@@Fapp:bg.png|||bhalf");
    std::shared_ptr<iSharedUserResource> found;
    std::vector<std::string> words;
    // The helper cuts off the last group, splits its spec into words and looks the rest up in the
    // cache, so the source it returns is the same entry a direct lookup gives.
    dravelGlobalsHelper_specToSingleSourceCalc(key, found, words);
    EXPECT_EQ(words, std::vector<std::string>{"half"});
    EXPECT_EQ(found, fGlobals->getCachedUserResource(source));

    // A chain: the words of the last group only, the source is the inner calculation.
    words.clear();
    dravelGlobalsHelper_specToSingleSourceCalc(fGlobals->makeUserCalculationKey(0, "w 2", key), found, words);
    EXPECT_EQ(words, (std::vector<std::string>{"w", "2"}));
    EXPECT_EQ(found, fGlobals->getCachedUserResource(key));

    // One acquire runs both functions: the calculation acquires its source, which loads 600 bytes,
    // and adds 100 for its own result. The outer calculation of the chain was only looked up, so
    // it does not run.
    fGlobals->getCachedUserResource(key)->acquire(false);
    EXPECT_EQ(gCalculations.load(), 1);
    EXPECT_EQ(gLoads.load(), 1);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 700);
}

TEST_F(UserResourceCache, PurgeReleasesLeastRecentlyUsedUntilBelowTheLimit)
{
    // The purge lines are read from the trace further down, so info tracing has to be on before
    // anything is purged.
    QIM::infoTracing(true);
    cTraceCapture capture;
    const auto at5 = fGlobals->getCachedUserResource("|||A@@@Fapp:five");
    const auto at3 = fGlobals->getCachedUserResource("|||A@@@Fapp:three");
    const auto at9 = fGlobals->getCachedUserResource("|||A@@@Fapp:nine");
    for (auto [entry, tick] : {std::pair{at5, 5}, std::pair{at3, 3}, std::pair{at9, 9}}) {
        // An entry takes its time of use from this global tick, so it is set before each acquire.
        // The ticks follow neither the order of the calls nor that of the keys, so neither can
        // pass for the order of use.
        VemiThreads::AtomicInt::assign(&g_UserResourceCacheTick, tick);
        entry->acquire(false);
    }
    EXPECT_EQ(fGlobals->setUserResourceCacheMaxUsage(1000), 1000);
    // 1800 bytes are in use. Releasing "three" (tick 3) leaves 1200, still over 1000; releasing
    // "five" (tick 5) leaves 600, and the purge stops before "nine".
    fGlobals->purgeUserResourceCache(10);
    EXPECT_EQ(entrySize(at3), 0);
    EXPECT_EQ(entrySize(at5), 0);
    EXPECT_EQ(entrySize(at9), 600);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 600);
    const auto purged = capture.linesContaining("  resource purge |||A@@@Fapp:");
    ASSERT_EQ(purged.size(), 2u);
    // The tick still stands at 9, so the differences are 9 - 3 = 6 and 9 - 5 = 4. The sizes are
    // whole kilobytes, which is why they print as 0.
    EXPECT_NE(purged[0].find("three  0 kb, tickdiff: 6"), std::string::npos) << purged[0];
    EXPECT_NE(purged[1].find("five  0 kb, tickdiff: 4"), std::string::npos) << purged[1];
    EXPECT_EQ(capture.linesContaining("resource purge complete 0 (max:0) ").size(), 1u);

    // Reloading a purged entry makes its resource again.
    at3->acquire(false);
    // Three loads came from the loop and the fourth from this acquire; the entry itself outlived
    // the purge and only its resource was dropped.
    EXPECT_EQ(gLoads.load(), 4);
}

TEST_F(UserResourceCache, PurgeBelowTheLimitReleasesNothing)
{
    fGlobals->setUserResourceCacheMaxUsage(10000);
    const auto entry = fGlobals->getCachedUserResource("|||A@@@Fapp:x");
    entry->acquire(false);
    // 600 bytes against a limit of 10000 leave the purge nothing to do, even for the oldest entry.
    fGlobals->purgeUserResourceCache(10);
    EXPECT_EQ(entrySize(entry), 600);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 600);
}

TEST_F(UserResourceCache, AcquireOverTheBudgetPurgesOthersFirstThenLoads)
{
    fGlobals->setUserResourceCacheMaxUsage(1000);
    const auto old = fGlobals->getCachedUserResource("|||A@@@Fapp:old");
    VemiThreads::AtomicInt::assign(&g_UserResourceCacheTick, 1);
    old->acquire(false);
    gLoadSize = 1000;
    const auto big = fGlobals->getCachedUserResource("|||A@@@Fapp:big");
    // Only 600 bytes are in use when this load begins, so nothing is purged, although the new 1000
    // bytes take the usage past the limit. "big" gets tick 1 as well, because the tick was not
    // moved.
    big->acquire(false);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 1600);
    VemiThreads::AtomicInt::assign(&g_UserResourceCacheTick, 2);
    // Now 1600 bytes are in use before the load, so the purge comes first: without "big" 600
    // remain, and the 1000 bytes of "new" bring the usage back to 1600.
    fGlobals->getCachedUserResource("|||A@@@Fapp:new")->acquire(false);
    // Equal ticks go in key order: "big" goes, which brings the usage under 900 bytes, and "old" stays; the new
    // entry loads anyway.
    EXPECT_EQ(entrySize(big), 0);
    EXPECT_EQ(entrySize(old), 600);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 1600);
}

TEST_F(UserResourceCache, KeysNotShapedByTheKeyOperationsAreRefused)
{
    // One byte more than the longest domain a key may hold; the 63-byte case at the end is the
    // other side of that bound.
    const std::string longDomain(64, 'd');
    // Each key breaks one rule. B and c are well-formed letters, but only one loader and two
    // calculations are registered, so both would index past the end of their table.
    for (const std::string& key :
         std::vector<std::string>{"plain", "|||", "|||A2x", "|||B@@@Fapp:x", "|||#@@@Fapp:x", "|||c", "|||A@@@app:x",
                                  "|||A@@@Fapp", "|||A@@@F" + longDomain + ":x", "|||A@@@"}) {
        // The lookup takes any string and makes an entry for it; the key is taken apart only on
        // acquire, which is where the exception comes from.
        const auto entry = fGlobals->getCachedUserResource(key);
        EXPECT_THROW(entry->acquire(false), std::runtime_error) << key;
        EXPECT_EQ(entrySize(entry), 0) << key;
    }
    std::shared_ptr<iSharedUserResource> source;
    std::vector<std::string> words;
    EXPECT_THROW(dravelGlobalsHelper_specToSingleSourceCalc("no group", source, words), std::runtime_error);
    // Refusal has to come before any registered function is called, so both counters are still 0.
    EXPECT_EQ(gLoads.load() + gCalculations.load(), 0);
    EXPECT_EQ(fGlobals->getUserResourceCacheUsage(), 0);

    // 63 bytes is still a domain: the key passes, and the file lookup is what refuses the unknown domain.
    try {
        fGlobals->getCachedUserResource("|||A@@@F" + std::string(63, 'd') + ":x")->acquire(false);
        ADD_FAILURE() << "an unknown domain opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown domain"), std::string::npos) << e.what();
    }
}

TEST_F(UserResourceCache, AnEntryNeverAcquiredIsNamedWhenItGoes)
{
    QIM::verboseTracing(true, false);
    cTraceCapture capture;
    // The returned entry is not kept in a variable, so no holder in the test can delay its end
    // past that of the globals.
    fGlobals->getCachedUserResource("|||A@@@Fapp:unused");
    fGlobals->getCachedUserResource("|||A@@@Fapp:used")->acquire(false);
    // The line is written when an entry is destroyed, so the globals must go while the capture is
    // still listening and verbose tracing is still on.
    fGlobals.reset();
    flushDravelGlobals();
    QIM::verboseTracing(false, false);
    EXPECT_EQ(capture.linesContaining("Unaccessed resource |||A@@@Fapp:unused").size(), 1u);
    EXPECT_TRUE(capture.linesContaining("Unaccessed resource |||A@@@Fapp:used").empty());
}

} // namespace
