/*
 * Lets tests read from counters what the user-resource cache really did. The fixture's constructor
 * resets the shared atomics, registers the filler and only then fetches the globals, so the
 * function tables are filled when they are built. An acquire then reaches the loader or the
 * calculation through those tables, and the size each one reports is what the cache adds to its
 * usage.
 */
#pragma once
// The real globals with one loader ("A") and two calculations ("a", "b") registered: the loader makes objects of
// gLoadSize bytes, the calculations acquire their source; all count their calls.

#include "dravel/globals/cDravelGlobalsCachedUserResource.h"
#include "tests/support/GlobalsFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace DravelTest {

struct cMadeResource : iUserResourceBase
{
    int bytes = 0;
};

// Inline, so the test files including this header share one set of values, and atomic, so loads
// may run on several threads.
inline std::atomic<int> gLoads{0};
inline std::atomic<int> gCalculations{0};
inline std::atomic<int> gLoadSize{600};
inline std::atomic<int> gLoadDelayMs{0};

inline std::shared_ptr<iUserResourceBase> countingLoader(const std::shared_ptr<iZVResourceInputStream>&, const char*,
                                                         const std::string&, int& size)
{
    ++gLoads;
    // A delay keeps a load in progress long enough for another thread to ask for the same entry
    // meanwhile.
    if (gLoadDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(gLoadDelayMs.load()));
    auto made = std::make_shared<cMadeResource>();
    made->bytes = size = gLoadSize.load();
    return made;
}

inline std::shared_ptr<iUserResourceBase> countingCalculation(const std::string& key, int, int& size)
{
    ++gCalculations;
    std::shared_ptr<iSharedUserResource> source;
    std::vector<std::string> words;
    dravelGlobalsHelper_specToSingleSourceCalc(key, source, words);
    // The source is acquired from inside the calculation, so a chain of calculations loads itself
    // from the outermost key inwards.
    if (source)
        source->acquire(false);
    auto made = std::make_shared<cMadeResource>();
    made->bytes = size = 100;
    return made;
}

inline void fillCountingFuncs(std::vector<tUserResourceFunc>& resources, std::vector<tUserCalculationFunc>& calcs)
{
    // The sizes are the bounds for key letters: only A is a valid loader, only a and b are valid
    // calculations.
    resources.assign(1, &countingLoader);
    calcs.assign(2, &countingCalculation);
}

class cUserResourceFixture : public cGlobalsFixture
{
protected:
    cUserResourceFixture()
    {
        gLoads = 0;
        gCalculations = 0;
        gLoadSize = 600;
        gLoadDelayMs = 0;
        // Must come before getDravelGlobals, which runs the filler while it builds the object.
        setUserResourceFuncsInitializer(&fillCountingFuncs);
        fGlobals = getDravelGlobals();
    }
    static int entrySize(const std::shared_ptr<iSharedUserResource>& entry)
    {
        // The reference cast throws std::bad_cast for an entry of another type. A size of 0 means
        // that nothing is loaded.
        return dynamic_cast<cDravelGlobalsCachedUserResource&>(*entry).size();
    }
    pDravelGlobals fGlobals;
};

} // namespace DravelTest
