// A web browser's question to its script before a navigation: cWebBrowserData::locationChangeRequest, which
// pushes the URL and the flag as arguments to the callback compiled once, against the same call spliced into Lua
// source and compiled by doString on every navigation, in the same state. Items: navigations.

#include "bench/BaseScriptGlobals.h"
#include "dravel/DravelGUI/cWebBrowserData.h"
#include "dravel/lua/iLuaWithModel.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/ModelStore.h"

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

namespace {

constexpr const char* kBaseScript = R"(
function luaErrorFunc(message) return message end
function onNav(url, finished) return not finished end
)";

const std::string kURL = "https://www.example.com/products/downloads/index.html?section=7&lang=en";

class cConnection
{
public:
    cConnection()
    {
        QIM::infoTracing(false);
        QIM::verboseTracing(false, false);
        setDravelGlobalsFactory([globals = fGlobals] { return globals; });
        fLua = LuaWithModel_createInstance(fStore, fGlobals, nullptr, false, true);
    }

    std::shared_ptr<cBaseScriptGlobals> fGlobals = std::make_shared<cBaseScriptGlobals>(kBaseScript);
    Model::pStore fStore = ModelStore_createInstance(16);
    std::shared_ptr<iLuaWithModel> fLua;
};

cConnection& connection()
{
    static cConnection sConnection;
    return sConnection;
}

void BM_PushedArguments(benchmark::State& state)
{
    cWebBrowserData record(connection().fLua, "onNav", 0, 0, 100, 100);
    bool allowed = true;
    for (auto _ : state)
        allowed = allowed && record.locationChangeRequest(kURL, false);
    if (!allowed)
        state.SkipWithError("the callback refused a navigation");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushedArguments);

void BM_SplicedDoString(benchmark::State& state)
{
    iLuaWithModel& lua = *connection().fLua;
    bool allowed = true;
    for (auto _ : state) {
        const Diluculum::LuaValueList results =
            lua.doString("return onNav([[" + kURL + "]]," + "false" + ")", "", true, "luaErrorFunc");
        allowed = allowed && !results.empty() && results[0].asBoolean();
    }
    if (!allowed)
        state.SkipWithError("the callback refused a navigation");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplicedDoString);

} // namespace

BENCHMARK_MAIN();
