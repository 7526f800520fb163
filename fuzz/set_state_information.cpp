// Host project data as a plug-in state: the blob is parsed as the processor parses it, then applied to a booted
// instance over the framework globals in a private home. Nothing may escape as an exception, and when a state is
// applied its unknown entries must read back through Lua as exactly the entries given (no injected Lua).

#include "dravel/DravelInstance/PlugState.h"
#include "dravel/DravelInstance/cDravelInstance.h"
#include "dravel/globals/cDravelGlobals.h"
#include "fuzz/FuzzHome.h"
#include "platform/PlugWrap/JUCE/StateBlob.h"
#include "platform/common/Alert.h"
#include "platform/common/StringConversion.h"
#include "platform/kits/Diluculum/LuaState.h"
#include "platform/linux/AlertPresenter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <boost/filesystem/operations.hpp>

namespace {

namespace fs = boost::filesystem;

// The state values of a small product: floats with and without defaults, a string, and the version and product
// values that steer the checks.
constexpr const char* kParams = "SymbolName,Default,Type,HostTextStyle,Set_State,Set_HostExposed,Set_AutomationMirror\n"
                                "gain,0.5,float,%,1,1,1\n"
                                "pan,0,float,pan,1,1,1\n"
                                "mode,a,string,,1,,\n"
                                "StateMinSupportedVersion,2,float,,,,\n"
                                "StateCompatibleProducts,\"Other,\"\"Quoted\"\"\",string,,,,\n";

class cSilentHost : public PlugWrap::iHost
{
public:
    bool beginEditParam(int) override { return true; }
    void setEditParam(int, float) override {}
    void endEditParam(int) override {}
    std::string getWrapperType() override { return PlugWrap::kWrapperTypeStandalone; }
    std::string getDescription() override { return "fuzz"; }
    void reboot(PlugWrap::eRebootStyle) override {}
    PlugWrap::iHost* getInnerHost() override { return this; }
};

// Missing defaults raise alerts; here they are answered at once.
class cSilentPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string&) override { return kAnswerOk; }
};

struct cHarness
{
    fs::path root;
    cSilentHost host;
    std::unique_ptr<cDravelInstance> instance;
    std::set<std::string> listed;

    cHarness()
    {
        root = makeFuzzHome();
        const fs::path app = ConvertToUTF8(createIOResourceInstance()->getResourcePath("app", ""));
        fs::create_directories(app);
        std::ofstream(app / "Params.csv") << kParams;
        std::ofstream(app / "BaseSystem.lua") << "function luaErrorFunc(message) return tostring(message) end\n";
        QIM::setAlertPresenter(std::make_shared<cSilentPresenter>());
        registerDravelGlobals();
        instance = std::make_unique<cDravelInstance>(&host);
        if (instance->hasBootFailed())
            std::abort();
        PlugWrap::tStateMap state;
        getPlugState(instance->getStore(), state, "Set_State");
        for (const auto& entry : state)
            listed.insert(entry.first);
    }
    ~cHarness()
    {
        instance.reset();
        boost::system::error_code ignored;
        fs::remove_all(root, ignored);
    }

    float counter() { return instance->getStore()->getFloat(instance->getStore()->nameToId("SetStateCounter")); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cHarness h;
    const auto state = PlugWrap::parseStateBlob(data, size);
    if (!state)
        return 0;
    // An applied state may carry another accepted product name; each input starts from the product's own.
    const Model::pStore& store = h.instance->getStore();
    store->setData(store->nameToId("StateProductName"), "QIM Tandrel", -1);
    const float before = h.counter();
    applyStateCatchingVersion(*h.instance, *state);
    if (h.counter() == before)
        return 0;

    std::string text;
    store->getString(store->nameToId("UnrecognizedStateParams"), text);
    Diluculum::LuaState lua;
    const Diluculum::LuaValueList results = lua.doString("return " + text);
    if (results.size() != 1)
        std::abort();
    const Diluculum::LuaValueMap& table = results[0].asTable();
    size_t unknown = 0;
    for (const auto& [key, value] : *state) {
        if (h.listed.contains(key))
            continue;
        ++unknown;
        const auto found = table.find(Diluculum::LuaValue(key));
        if (found == table.end() || found->second.asString() != value)
            std::abort();
    }
    if (table.size() != unknown)
        std::abort();
    return 0;
}
