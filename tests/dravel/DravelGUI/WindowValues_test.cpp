// The window's published values on their own: the table binds each value once, keeps what a store already holds,
// takes the defaults the window decided, and lets the listened values notify their handle.

#include "dravel/DravelGUI/cWindowValues.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Binds the window's published values to a model store, phase by phase in the order listed here,
// and checks the ids, defaults and notifications that result. That order matters, because ids are
// expected to grow along it. Two observer handles are passed to the binding: one reports codes to
// a recording observer, the other has no observer and shows its effect through a value's stale
// state.
constexpr cWindowValues::ePhase kPhases[] = {cWindowValues::kConstruction, cWindowValues::kFirst,
                                             cWindowValues::kSecond,       cWindowValues::kLater,
                                             cWindowValues::kDownloads,    cWindowValues::kPlugSize};

class cCodes : public Model::iObserver
{
public:
    // Keeps the second argument alone, the code a value was registered with, so a test can compare
    // codes in arrival order.
    void objectChanged(int, int userId) override { codes.push_back(userId); }
    std::vector<int> codes;
};

class cWindowValuesTest : public ::testing::Test
{
protected:
    void bindAll(const cWindowValues::cDefaults& defaults = {})
    {
        for (const auto phase : kPhases)
            fValues.bind(phase, fStore, defaults, fMain, fFeedback);
    }
    float number(const char* name) { return fStore->getFloat(fStore->nameToId(name)); }

    // The store comes first because the initialisers of both handles call it, and fCodes must
    // precede the handle that takes its address.
    Model::pStore fStore = ModelStore_createInstance(4096);
    cCodes fCodes;
    std::shared_ptr<Model::iObserverHandle> fMain = fStore->createObserverHandle(&fCodes, false, -1);
    std::shared_ptr<Model::iObserverHandle> fFeedback = fStore->createObserverHandle(nullptr, false, -1);
    cWindowValues fValues;
};

TEST_F(cWindowValuesTest, EveryNameIsBoundOnceInTableOrder)
{
    bindAll();
    std::set<std::string> seen;
    int previous = -1;
    for (const auto phase : kPhases)
        for (const char* name : cWindowValues::names(phase)) {
            EXPECT_TRUE(seen.insert(name).second) << name;
            const int id = fStore->nameToId(name);
            EXPECT_GT(id, previous) << name;
            previous = id;
        }
    EXPECT_EQ(fValues.fURLMessageId, fStore->nameToId("URLMessage"));
    EXPECT_EQ(fValues.fDownloadItemProgressId, fStore->nameToId("DownloadResource_ItemProgress"));
    EXPECT_EQ(fValues.fMeasuredDrawTimeHistory.elementIds.size(), size_t(cWindowValues::kMeasuredHistorySize));
    EXPECT_TRUE(fValues.fPlugHeight.isBound());
}

TEST_F(cWindowValuesTest, DefaultsFollowWhatTheWindowDecided)
{
    // Two rows run against their flags: optimisedClipRect turns ForceOsClipRect from 1 to 0, and
    // nonCorrectedColours turns UseStandardRGBColorSpace from 1 to 0. Zoom and sample rate ignore
    // the flags.
    struct
    {
        const char* name;
        float plain;
        float decided;
    } const kCases[] = {
        {"DravelRetina", 0.0f, 1.0f},       {"UseStandardRGBColorSpace", 1.0f, 0.0f}, {"verboseTrace", 0.0f, 1.0f},
        {"UseAsyncDrawer", 0.0f, 1.0f},     {"ForceOsClipRect", 1.0f, 0.0f},          {"DravelZoom", 1.0f, 1.0f},
        {"SampleRate", 44100.0f, 44100.0f},
    };
    bindAll();
    for (const auto& c : kCases)
        EXPECT_EQ(number(c.name), c.plain) << c.name;

    // Binding keeps values a store already holds, so the new defaults need a new store, and new
    // handles that belong to it.
    fStore = ModelStore_createInstance(4096);
    fMain = fStore->createObserverHandle(&fCodes, false, -1);
    fFeedback = fStore->createObserverHandle(nullptr, false, -1);
    cWindowValues::cDefaults decided;
    decided.retina = decided.nonCorrectedColours = decided.verboseTrace = decided.asyncDrawer =
        decided.optimisedClipRect = true;
    bindAll(decided);
    for (const auto& c : kCases)
        EXPECT_EQ(number(c.name), c.decided) << c.name;
}

TEST_F(cWindowValuesTest, AStoreKeepsItsValuesAndTypes)
{
    fStore->setFloat(fStore->create("DravelZoom", 0), 2.5f);
    const int mouseX = fStore->create("MouseX", 1);
    fStore->setData(mouseX, "text", -1);
    fStore->setData(fStore->create("CommandLine", 1), "--flag", -1);
    bindAll();
    EXPECT_EQ(static_cast<float>(fValues.fZoom), 2.5f);
    EXPECT_EQ(fStore->getType(mouseX), 1);
    std::string text;
    EXPECT_EQ(fStore->getString(fValues.fCommandLineId, text), "--flag");
}

TEST_F(cWindowValuesTest, ListenedValuesNotifyTheirHandle)
{
    bindAll();
    // One value is written through its bound member and the other by id; both reach the observer,
    // as 2 and 3, and binding itself has added no code.
    fValues.fMainBackground = "back.png";
    fStore->setFloat(fValues.fMeasurePerformanceId, 1.0f);
    fStore->processNotifications(fMain);
    EXPECT_EQ(fCodes.codes, (std::vector<int>{2, 3}));

    const float before = fValues.fResourceCacheMaxUsage;
    EXPECT_FALSE(fValues.fResourceCacheMaxUsage.isStale());
    // Adding 1 to whatever the default is makes a change without fixing that number here; the
    // member turns stale once its handle is processed.
    fStore->setFloat(fStore->nameToId("ResourceCacheMaxUsage"), before + 1.0f);
    fStore->processNotifications(fFeedback);
    EXPECT_TRUE(fValues.fResourceCacheMaxUsage.isStale());
}

} // namespace
