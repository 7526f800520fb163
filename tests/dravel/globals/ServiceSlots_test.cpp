// The services the globals reach through registered factories, after the one test reset: each answers as
// with nothing registered (an error naming what is missing, or the empty answer), so no slot escapes the reset.

#include "dravel/globals/DravelGlobalsServicesImpl.h"
#include "dravel/globals/api/DravelWebsocket.h"
#include "dravel/globals/api/iAESampleManager.h"
#include "dravel/globals/api/iDownloadManager.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/kits/registered/Registered.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row per service: how to register a factory, how to reach it, and the error expected when
// none is there. The test runs each row with a registration, resets everything once and runs it
// again, so a slot the reset forgets shows up under its service's name. A new required service
// needs a row here to be covered.
struct cRequiredService
{
    const char* name;
    std::function<void()> registerIt;
    std::function<void()> use;
    const char* missing;
};

TEST(ServiceSlots, RequiredServicesAreMissingAgainAfterTheTestReset)
{
    // Declared before the table because the multisample row captures it by reference.
    tKitPieceSamples samples;
    const cRequiredService services[] = {
        {"download manager",
         [] { setDownloadManagerFactory([](const std::string&) { return std::shared_ptr<iDownloadManager>(); }); },
         [] { createDownloadManager("bundle"); }, "no download manager registered: downloads are not available"},
        {"websocket loop",
         [] {
             // The return type is written out because the body only throws; it would otherwise be
             // deduced as void and not fit the factory.
             setWebsocketEventLoopFactory(
                 []() -> std::unique_ptr<iWebsocketEventLoop> { throw std::logic_error("made"); });
         },
         [] { createWebsocketEventLoop(); }, "No websocket event loop factory is registered"},
        {"sample manager",
         [] { setSampleManagerFactory([]() -> std::shared_ptr<iAESampleManager> { throw std::logic_error("made"); }); },
         [] { createSampleManager(); }, "no sample manager factory registered: the sampler is missing"},
        {"multisample",
         [] {
             setMultiSampleFactory([](const std::string&, const std::string&, int, float, int,
                                      const std::shared_ptr<iAESampleManager>&,
                                      tKitPieceSamples&) -> std::shared_ptr<iMultiSample> { return nullptr; });
         },
         [&] { createMultiSample("kick", "", 1, 16.0f, 0, nullptr, samples); },
         "no multisample factory registered: the sampler is missing"},
        {"globals", [] { setDravelGlobalsFactory([]() -> pDravelGlobals { throw std::logic_error("made"); }); },
         [] { getDravelGlobals(); }, "getDravelGlobals: no framework globals factory registered"},
    };
    for (const cRequiredService& service : services) {
        SCOPED_TRACE(service.name);
        service.registerIt();
        // Some factories return null and pass quietly, others throw "made" to prove that they were
        // reached. A runtime_error is not caught here, so a registration that did not take fails
        // the test.
        try {
            service.use();
        } catch (const std::logic_error& made) {
            EXPECT_STREQ(made.what(), "made");
        }
        QIM::resetRegisteredForTests();
        // Catches runtime_error only. Had a throwing factory outlived the reset, its logic_error
        // would escape and fail the test; one that returns null would run into the failure below.
        try {
            service.use();
            ADD_FAILURE() << "no error without a registration";
        } catch (const std::runtime_error& missing) {
            EXPECT_STREQ(missing.what(), service.missing);
        }
    }
}

// Serves as a single recognisable entry for the list; the test counts it and does not call it.
std::shared_ptr<iUserResourceBase> noResource(const std::shared_ptr<iZVResourceInputStream>&, const char*,
                                              const std::string&, int&)
{
    return nullptr;
}

TEST(ServiceSlots, OptionalServicesGiveTheEmptyAnswerAgainAfterTheTestReset)
{
    // The registered factory makes nothing; the stand-in of an unregistered network layer is an object.
    setDravelHTTPGlobalStateFactory([](const std::string&, const std::string&) { return nullptr; });
    setUserResourceFuncsInitializer([](std::vector<tUserResourceFunc>& resources, std::vector<tUserCalculationFunc>&) {
        resources.assign(1, &noResource);
    });
    EXPECT_EQ(createDravelHTTPGlobalState("", kSystemCABundle), nullptr);
    dravelGlobals_FillUserResourceFuncs();
    EXPECT_EQ(g_UserResourceFuncs.size(), 1u);

    QIM::resetRegisteredForTests();

    EXPECT_NE(createDravelHTTPGlobalState("", kSystemCABundle), nullptr);
    // Filled again before looking: the entry from the first fill must be gone once no initializer
    // is registered.
    dravelGlobals_FillUserResourceFuncs();
    EXPECT_TRUE(g_UserResourceFuncs.empty());
}

} // namespace
