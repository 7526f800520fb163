// The engine's procedures as a script calls them: fuzzed procedure names and argument lists (strings, numbers with
// NaN, infinities and huge values, booleans, nil) into proc of an engine booted here over the framework globals,
// holding a published root with a test source; then a prepare, as the next hand-over would make, and rendered
// batches. Property: a call gives its results (one integer for "getLatencySamples", none otherwise) or fails
// with one of the clear messages below, and nothing draws a sanitizer report.
//
// Input: repeated calls, each a name byte, an argument count byte and the arguments (a kind byte and its value).

#include "dravel/DravelAudioEngine/cDravelAudioEngine.h"
#include "dravel/resources/iIOResourceInstance.h"
#include "fuzz/BlockRefusals.h"
#include "fuzz/ByteReader.h"
#include "fuzz/FuzzGlobals.h"
#include "platform/audio/BlockSystem/cBlockFactory.h"
#include "platform/audio/BlockSystem/iConstruct.h"
#include "platform/audio/api/RootBlock.h"
#include "platform/audio/api/cDriveManager.h"
#include "platform/common/Alert.h"
#include "platform/common/StringConversion.h"
#include "platform/common/model/cLiveValueRegistry.h"
#include "platform/linux/AlertPresenter.h"
#include "tests/support/audio/TestBlockFactory.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"createBlock", "connect", "pushMidiEvent", "getLatencySamples", "foo", ""};

// Texts that reach the interesting paths of names, types and port paths.
const char* const kWords[] = {
    "",          "A",          "B",         "A.out",      "B.in",        "A.in",       "outAudio", "inAudio",
    "inAudio00", "Source.out", "cTestGain", "cTestDelay", "cTestSource", "cContainer", "cGain",    "cNope",
    "a/b",       "Sub/A",      "frames,64", "frames,-1",  "in,2,out,2",  "G_",         ".",        "A."};

const double kNumbers[] = {0.0,
                           1.0,
                           -1.0,
                           -0.5,
                           -1.5,
                           0.01,
                           -2.0,
                           144.0,
                           2049.0,
                           1e300,
                           -1e300,
                           2147483648.0,
                           -2147483649.0,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min()};

// The beginnings of the messages of the procedures' own refusals.
const std::initializer_list<const char*> kProcRefusals = {
    "No such proc (in audio): ", "createBlock: argument ",       "connect: argument ",
    "pushMidiEvent: argument ",  "getLatencySamples: argument ", "Type mismatch: ",
};

class cProcsSilentPresenter : public QIM::iAlertPresenter
{
public:
    eAnswer present(const std::string&, const std::string&) override { return kAnswerOk; }
};

std::string text(FuzzByteReader& in)
{
    const int choice = in.byte();
    if (choice < 200)
        return kWords[static_cast<size_t>(choice) % std::size(kWords)];
    std::string out;
    for (int n = in.byte() % 16; n > 0 && in.more(); --n)
        out.push_back(static_cast<char>(in.byte()));
    return out;
}

Diluculum::LuaValue argument(FuzzByteReader& in)
{
    switch (in.byte() % 5) {
    case 0:
        return text(in);
    case 1:
        return kNumbers[static_cast<size_t>(in.byte()) % std::size(kNumbers)];
    case 2: {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b)
            bits |= static_cast<uint64_t>(in.byte()) << (8 * b);
        double number = 0.0;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }
    case 3:
        return (in.byte() & 1) != 0;
    default:
        return Diluculum::LuaValue();
    }
}

// The framework globals over a private home with a stereo bus layout, and no alert boxes.
struct cHome
{
    cFuzzGlobals fuzzGlobals;

    cHome()
    {
        const boost::filesystem::path app = ConvertToUTF8(createIOResourceInstance()->getResourcePath("app", ""));
        boost::filesystem::create_directories(app);
        std::ofstream(app / "BusesLayoutStandalone.lua") << "return { { ['in'] = { { 'In', 'stereo', true, false } }, "
                                                            "out = { { 'Out', 'stereo', true, false } } } }";
        QIM::setAlertPresenter(std::make_shared<cProcsSilentPresenter>());
    }
};

// One engine per input, booted as the instance boots it, holding a published root: a test source on "outAudio".
struct cBootedEngine
{
    Model::pStore store;
    std::shared_ptr<Model::iObserverHandle> firstHandle;
    std::shared_ptr<Model::iObserverHandle> secondHandle;
    Block::pDriveManager driveManager = std::make_shared<Block::cDriveManager>();
    Block::pBlock slot;
    Model::cLiveValueRegistry::cPublication publication;
    std::unique_ptr<cDravelAudioEngine> engine;

    explicit cBootedEngine(cHome& home)
    {
        store = home.fuzzGlobals.globals->createParameterStore(4096);
        firstHandle = store->createObserverHandle(nullptr, false, -1);
        secondHandle = store->createObserverHandle(nullptr, false, 20000);
        engine = std::make_unique<cDravelAudioEngine>();
        auto factory = std::dynamic_pointer_cast<Block::cBlockFactory>(engine->getBlockFactory());
        factory->addType("cTestSource", &DravelTest::Detail::create<DravelTest::Detail::cTestSource>);
        factory->addType("cTestGain", &DravelTest::Detail::create<DravelTest::Detail::cTestGain>);
        factory->addType("cTestDelay", &DravelTest::Detail::create<DravelTest::Detail::cTestDelay>);
        engine->init(store, firstHandle, secondHandle, driveManager);
        slot = createRootBlock(engine->getBlockFactory(), store);
        Block::iConstruct& construct = *slot->getConstruct();
        construct.addBlock("Source",
                           factory->createBlock(DravelTest::testBlockArguments("Root/Source", "cTestSource", store)));
        construct.connect("Source.out", "outAudio");
        publication = Model::liveValueRegistry().publishSlot(&slot);
        const Block::pBlock* published = &slot;
        store->setData(store->nameToId("AudioRootPtr"), &published, sizeof(published));
        engine->prepare(2, 2, 44100.0f, 64, false);
    }

    void render(int batches)
    {
        std::vector<float> left(64);
        std::vector<float> right(64);
        float* channels[2] = {left.data(), right.data()};
        for (int n = 0; n < batches; ++n)
            engine->process(64, channels, 2, 2, 0, nullptr);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cHome home;
    cBootedEngine booted(home);
    FuzzByteReader in(data, size);
    for (int call = 0; call < 32 && in.more(); ++call) {
        const int nameChoice = in.byte();
        const std::string name =
            nameChoice < 240 ? kNames[static_cast<size_t>(nameChoice) % std::size(kNames)] : text(in);
        Diluculum::LuaValueList args{Diluculum::LuaValue(name)};
        for (int n = in.byte() % 9; n > 0; --n)
            args.push_back(argument(in));
        Diluculum::LuaValueList results;
        try {
            booted.engine->proc(name, args, results);
            const size_t expected = name == "getLatencySamples" ? 1 : 0;
            if (results.size() != expected || (expected == 1 && results[0].type() != LUA_TNUMBER))
                std::abort();
        } catch (const std::exception& e) {
            requireClearRefusal(e, kProcRefusals);
        }
    }
    // Blocks made by the calls are prepared by the next hand-over's prepare before they render.
    booted.engine->prepare(2, 2, 44100.0f, 64, false);
    booted.render(3);
    return 0;
}
