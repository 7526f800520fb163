// Relation specs: their registrations, reparsing, rejected specs, the capacity, every opcode's result, noise,
// chains and feedback, direct relations and the flush.

#include "dravel/lua/cModelSync.h"
#include "platform/common/LogUtils.h"
#include "platform/common/model/cMetaData.h"
#include "platform/kits/Diluculum/LuaError.h"
#include "tests/support/Deadline.h"
#include "tests/support/TraceCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Objects a .. h, t, u and v in a fresh store, with the spec object "spec"; specs name them with %x.
class RelationFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fStore = ModelStore_createInstance(4096);
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "t", "u", "v"})
            fId[name] = fStore->create(name, 0);
        fSpec = fStore->create("spec", 1);
        fSync = std::make_unique<cModelSync>();
        fSync->init(fStore);
    }
    void TearDown() override
    {
        QIM::verboseTracing(false, false);
        fStore->setMonitor(false, nullptr);
    }

    int id(const char* name) { return fId.at(name); }
    float get(const char* name) { return fStore->getFloat(id(name)); }
    void set(const char* name, float v) { fStore->setFloat(id(name), v); }

    // printf-style spec text; %x arguments are ids.
    static std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)))
    {
        char buffer[4096];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        return buffer;
    }

    // "{name}" stands for the id of the fixture's object name.
    std::string withIds(const std::string& spec)
    {
        std::string out;
        for (size_t i = 0; i < spec.size(); ++i) {
            if (spec[i] == '{') {
                const size_t close = spec.find('}', i);
                out += text("%x", id(spec.substr(i + 1, close - i - 1).c_str()));
                i = close;
            } else {
                out += spec[i];
            }
        }
        return out;
    }

    void writeSpec(const std::string& spec) { fStore->setData(fSpec, spec.c_str(), -1); }
    // Hooks (first time) or rewrites the spec and lets the sync re-read it.
    void parse(const std::string& spec)
    {
        writeSpec(spec);
        if (fSync->getHandler(0).fSpecId == -1)
            fSync->hookRelationSpecParam(fSpec);
        else
            fSync->doSync(0.0f, false);
    }
    const cRelationSpecHandler& handler() { return fSync->getHandler(0); }

    // "name userId queued|direct" for every registration made while f runs (monitor lines).
    template <class F> std::vector<std::string> registrations(F&& f, const char* operation = "addListener()")
    {
        fStore->setMonitor(true, nullptr);
        DravelTest::cTraceCapture capture;
        f();
        fStore->setMonitor(false, nullptr);
        std::vector<std::string> out;
        for (const std::string& line : capture.linesContaining(operation)) {
            char name[64] = {};
            int userId = -99;
            char mode[16] = {};
            const char* at = std::strstr(line.c_str(), "Model Monitor:  ");
            // The sync's own registration of the spec object is not the relations'.
            if (std::sscanf(at, "Model Monitor:  %63s", name) != 1 || std::string(name) == "spec")
                continue;
            const char* u = std::strstr(at, "userId = ");
            if (u != nullptr)
                std::sscanf(u, "userId = %d", &userId);
            const char* m = std::strrchr(at, ' ');
            std::sscanf(m, " %15s", mode);
            out.push_back(u != nullptr ? std::string(name) + " " + std::to_string(userId) + " " + mode : name);
        }
        return out;
    }

    std::shared_ptr<Model::iStore> fStore;
    std::map<std::string, int> fId;
    int fSpec = -1;
    std::unique_ptr<cModelSync> fSync;
};

using Relations = RelationFixture;

} // namespace

TEST_F(Relations, RegistrationsOfEachForm)
{
    const int a = id("a"), b = id("b"), c = id("c"), d = id("d"), e = id("e"), t = id("t"), u = id("u");
    struct
    {
        std::string spec;
        std::vector<std::string> registrations;
    } cases[] = {
        {"", {}},
        {"I ", {}},
        {text("c %x %x ", a, t), {"a 0 queued"}},
        {text("c %x %x m %x %x %x ", a, t, b, c, u), {"a 0 queued", "b 1 queued", "c 1 queued"}},
        {text("y c %x %x ", a, t), {"a 1 queued"}},
        {text("Da %x %x %x a %x %x %x ", a, b, t, a, b, u), {"a 0 direct", "b 0 direct", "a 1 queued", "b 1 queued"}},
        {text("A %x %x %x ", a, b, t), {"a 0 queued"}},
        {text("a %x %x %x ", a, a, t), {"a 0 queued", "a 0 queued"}},
        {text("O %x %x %x %x %x FFFFFFFF ", t, a, b, c, d), {"a 0 queued", "b 0 queued", "d 0 queued", "c 0 queued"}},
        {text("N %x %x %x %x %x %x ", t, a, b, c, d, e),
         {"e 0 queued", "a 0 queued", "b 0 queued", "d 0 queued", "c 0 queued"}},
        {text("b %x %x %x %x ", a, b, t, c), {"a 0 queued", "b 0 queued", "c 0 queued"}},
        {text("M %x %x %x %x 8000 8000 8000 ", a, b, c, t), {"a 0 queued", "b 0 queued", "c 0 queued"}},
        {text("X %x %x %x ", a, t, u), {"a 0 queued"}},
        {text("C %x %x %x 20000 ", a, t, b), {"a 0 queued"}},
        {text("K %x %x FFE80000 C0000 8000 8000 ", a, t), {"a 0 queued"}},
        {text("f %x 0 10000 %x 0 10000 8000 ", a, t), {"a 0 queued"}},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(registrations([&] { parse(c.spec); }), c.registrations) << c.spec;
    }
}

TEST_F(Relations, ReparseRemovesEveryRegistration)
{
    const int a = id("a"), b = id("b"), c = id("c"), d = id("d"), e = id("e"), t = id("t");
    parse(text("O %x %x %x %x %x %x A %x %x %x b %x %x %x %x ", t, a, b, c, d, e, a, b, t, a, b, t, c));
    ASSERT_EQ(handler().getCount(), 3);
    const auto removed = registrations([&] { parse(""); }, "removeListener()");
    // O: first, second, fourth, third control and trigger; A: x only; b: x, y and the selector.
    EXPECT_EQ(removed.size(), 5u + 1u + 3u);
    EXPECT_EQ(handler().getCount(), 0);
    // Nothing is evaluated any more.
    set("a", 0.7f);
    set("b", 0.1f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("t"), 0.0f);
}

TEST_F(Relations, RejectedSpecsKeepTheRelationsBeforeTheFailure)
{
    const int a = id("a"), t = id("t");
    struct
    {
        std::string spec;
        std::string message;
        int installed;
    } cases[] = {
        {text("c %x %x", a, t), "", 0}, // Expected space: matched below
        {text("c %x  2 ", a), "No such operand relationSpecUpdated, spec= ", 1},
        {text("c %x %x c %x 7FFF ", a, t, a),
         "relationSpecUpdated() no such object 32767, spec=" + text("c %x %x c %x 7FFF ", a, t, a), 1},
        {"c FFFFFFFF 3 ", "relationSpecUpdated() no such object -1, spec=c FFFFFFFF 3 ", 0},
        {text("S %x %x ", a, t), text("relationSpecUpdated() no meta spec for object %d, spec=S %x %x ", a, a, t), 0},
        {text("U %x %x ", a, t), text("relationSpecUpdated() no meta spec for object %d, spec=U %x %x ", t, a, t), 0},
    };
    for (const auto& c : cases) {
        SetUp();
        writeSpec(c.spec);
        try {
            fSync->hookRelationSpecParam(fSpec);
            ADD_FAILURE() << c.spec;
        } catch (const std::runtime_error& e) {
            if (c.message.empty())
                EXPECT_THAT(e.what(), ::testing::StartsWith("Expected space at ")) << c.spec;
            else
                EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(handler().getCount(), c.installed) << c.spec;
        // The slot stays taken and the next change parses again.
        EXPECT_EQ(handler().fSpecId, fSpec);
    }
    // The copy before the failure works, and a later change of the spec parses it afresh.
    SetUp();
    writeSpec(text("c %x %x x ", a, t));
    EXPECT_THROW(fSync->hookRelationSpecParam(fSpec), std::runtime_error);
    set("a", 0.25f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("t"), 0.25f);
    writeSpec(text("c %x %x ", t, a));
    fSync->doSync(0.0f, false);
    EXPECT_EQ(handler().getCount(), 1);
}

TEST_F(Relations, CapacityOf768Relations)
{
    std::string spec;
    for (int i = 0; i < cRelationSpecHandler::kMaxRelationsPerSpec; ++i)
        spec += "y ";
    parse(spec);
    EXPECT_EQ(handler().getCount(), 768);
    try {
        parse(spec + text("c %x %x ", id("a"), id("t")));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "relationSpecUpdated()  fCount >= kMaxRelationsPerSpec");
    }
    EXPECT_EQ(handler().getCount(), 768);
}

TEST_F(Relations, ImmediateModeEvaluatesDuringTheParse)
{
    set("a", 0.4f);
    parse(text("I c %x %x c %x %x ", id("a"), id("b"), id("b"), id("c")));
    EXPECT_EQ(get("c"), 0.4f);
    // Without I nothing is computed until an operand changes.
    set("d", 0.9f);
    parse(text("c %x %x ", id("d"), id("e")));
    EXPECT_EQ(get("e"), 0.0f);
}

TEST_F(Relations, OpcodeResults)
{
    struct
    {
        const char* name;
        std::string spec;
        std::map<std::string, float> inputs;
        std::map<std::string, float> outputs;
    } cases[] = {
        {"c", "c {a} {t} ", {{"a", 0.3f}}, {{"t", 0.3f}}},
        {"C match", "C {a} {t} {b} 20000 ", {{"a", 0.3f}, {"b", 2.9f}}, {{"t", 0.3f}}},
        {"C no match", "C {a} {t} {b} 20000 ", {{"a", 0.3f}, {"b", 3.0f}}, {{"t", 0.0f}}},
        {"C negative", "C {a} {t} {b} FFFE0000 ", {{"a", 0.3f}, {"b", -2.5f}}, {{"t", 0.3f}}},
        {"s", "s {a} {t} ", {{"a", 1.0f}}, {{"t", std::pow(10.0f, 0.5f)}}},
        {"s low", "s {a} {t} ", {{"a", 0.009f}}, {{"t", 0.0f}}},
        {"k", "k {a} {t} ", {{"a", 0.5f}}, {{"t", 1.0f}}},
        {"t of s", "s {a} {b} t {b} {t} ", {{"a", 0.75f}}, {{"t", 0.75f}}},
        {"l", "l {a} {t} ", {{"a", 1.0f}}, {{"t", 0.5f}}},
        {"q", "q {a} {t} 8000 ", {{"a", 3.4f}}, {{"t", 1.5f}}},
        {"q coarse", "q {a} {t} 80000 ", {{"a", 0.3f}}, {{"t", 2.0f}}},
        {"K", "K {a} {t} FFE80000 C0000 8000 8000 ", {{"a", 0.25f}}, {{"t", std::pow(10.0f, -0.6f)}}},
        {"a", "a {a} {b} {t} ", {{"a", 0.25f}, {"b", 0.5f}}, {{"t", 0.75f}}},
        {"A", "A {a} {b} {t} ", {{"b", 0.5f}, {"a", 0.25f}}, {{"t", 0.75f}}},
        {"m", "m {a} {b} {t} ", {{"a", 0.25f}, {"b", 0.5f}}, {{"t", 0.125f}}},
        {"n", "n {a} {b} {t} ", {{"a", 0.75f}, {"b", 0.5f}}, {{"t", 0.625f}}},
        {"o", "o {a} {b} {t} ", {{"a", 0.75f}, {"b", 1.0f}}, {{"t", 0.75f}}},
        {"p", "p {a} {b} {t} ", {{"a", 0.5f}, {"b", 0.25f}}, {{"t", 0.875f}}},
        {"X", "X {a} {t} {u} ", {{"a", 0.25f}}, {{"t", 1.0f}, {"u", 0.5f}}},
        {"M", "M {a} {b} {c} {t} 8000 8000 8000 ", {{"a", 0.5f}, {"b", 0.5f}, {"c", 0.5f}}, {{"t", 0.125f}}},
        {"M curved",
         "M {a} {b} {c} {t} CCCC 8000 8000 ",
         {{"a", 0.5f}, {"b", 1.0f}, {"c", 1.0f}},
         {{"t", 0xCCCC / 65536.0f}}},
        {"b", "b {a} {b} {t} {c} ", {{"a", 0.8f}, {"b", 0.5f}, {"c", 0.88f}}, {{"t", 0.3f}}},
        {"f", "f {a} 3333 CCCC {t} 640000 C80000 8000 ", {{"a", 0.5f}}, {{"t", 150.0f}}},
        {"F", "F {a} {t} 0 10000 40000 8000 8000 ", {{"a", 0.75f}}, {{"t", 2.5f}}},
        {"y", "y c {a} {t} ", {{"a", 0.5f}}, {{"t", 0.5f}}},
    };
    for (const auto& c : cases) {
        SetUp();
        const std::string spec = withIds(c.spec);
        parse(spec);
        for (const auto& [name, value] : c.inputs)
            set(name.c_str(), value);
        fSync->doSync(0.0f, false);
        for (const auto& [name, value] : c.outputs)
            EXPECT_NEAR(get(name.c_str()), value, 1e-5f * std::max(1.0f, std::fabs(value)))
                << c.name << ": " << spec << " -> " << name;
    }
}

TEST_F(Relations, SelectorOutsideTheIntegersIsTruncatedSafely)
{
    // The selector's integer part toward zero, saturated; a selector that is not a number reads as 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct
    {
        float selector;
        const char* value;
        bool copies;
    } cases[] = {
        {nan, "0", true},
        {-nan, "0", true},
        {nan, "10000", false},
        {inf, "7FFF0000", false},
        {-inf, "80000000", false},
        {3e9f, "7FFF0000", false},
        {-3e9f, "80000000", false},
        {1e30f, "0", false},
        {2147483648.0f, "7FFF0000", false},
        {32767.9f, "7FFF0000", true},
        {-32768.9f, "80000000", true},
        {-0.9f, "0", true},
    };
    for (const auto& c : cases) {
        SetUp();
        parse(withIds(std::string("C {a} {t} {b} ") + c.value + " "));
        set("b", c.selector);
        set("a", 0.5f);
        fSync->doSync(0.0f, false);
        EXPECT_EQ(get("t"), c.copies ? 0.5f : 0.0f) << c.selector << " against " << c.value;
    }
}

TEST_F(Relations, ScaleRelationsUseTheMetaSpec)
{
    fStore->setData(fStore->create("a.meta", 1), Model::metaSpec(0.0f, Model::Linear, 10.0f, 20.0f, 15.0f).c_str(), -1);
    fStore->setData(fStore->create("u.meta", 1), Model::metaSpec(0.0f, Model::Linear, 10.0f, 20.0f, 15.0f).c_str(), -1);
    fStore->setData(fStore->create("t.meta", 1), Model::metaSpec(0.0f, Model::Log, 10.0f, 20.0f, 15.0f).c_str(), -1);
    parse(withIds("S {a} {b} U {b} {u} U {b} {t} "));
    set("t", 0.125f);
    set("a", 0.5f);
    QIM::verboseTracing(true, false);
    DravelTest::cTraceCapture capture;
    fSync->doSync(0.0f, false);
    QIM::verboseTracing(false, false);
    EXPECT_FLOAT_EQ(get("b"), 15.0f);
    EXPECT_FLOAT_EQ(get("u"), 0.5f);
    // The log scale has no inverse: its target keeps its value.
    EXPECT_EQ(get("t"), 0.125f);
    EXPECT_EQ(capture.linesContaining("relation 2: scale type 1 has no inverse function").size(), 1u);
    EXPECT_EQ(capture.linesContaining("=> b set to 15.000000").size(), 1u);
}

TEST_F(Relations, NoiseSequenceRestartsOnEveryTriggerChange)
{
    set("a", 1.0f); // level
    set("b", 0.2f); // sparseness
    set("c", 0.1f); // smoothing
    set("d", 0.0f); // hold
    parse(withIds("y N {t} {a} {b} {c} {d} {e} "));
    const auto run = [&](float rate) {
        std::vector<float> values;
        for (int i = 0; i < 8; ++i) {
            fSync->doSync(rate, true);
            values.push_back(get("t"));
        }
        return values;
    };
    const std::vector<float> first = run(0.0f);
    for (float v : first) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 16.0f);
    }
    // Without a trigger change the sequence goes on; the same value again resets nothing.
    set("e", 0.0f);
    EXPECT_NE(run(0.0f), first);
    set("e", 1.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(run(0.0f), first);
    // Rate 0 steps at the reference rate, so it gives the very sequence of that rate.
    set("e", 2.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(run(689.0625f), first);

    // The seed is the relation's index, and a control change recomputes the parameters.
    cNoiseGenData reference;
    NoiseGen_Reset(&reference, 1);
    NoiseGen_SetParams(&reference, 1.0f, 0.2f, 0.1f, 0.0f, false, 689.0625f);
    EXPECT_EQ(16.0f * NoiseGen_GetValue(&reference), first[0]);
    set("a", 0.0f);
    set("e", 3.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(run(0.0f), std::vector<float>(8, 0.0f));
}

TEST_F(Relations, BipolarNoiseStaysFiniteForEveryRate)
{
    set("a", 1.0f);
    set("b", 0.5f);
    parse(withIds("O {t} {a} {b} {c} {d} FFFFFFFF "));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    bool negative = false;
    for (float rate : {0.0f, -1.0f, nan, inf, 44100.0f / 64.0f, 48000.0f}) {
        for (int i = 0; i < 50; ++i) {
            fSync->doSync(rate, true);
            const float v = get("t");
            ASSERT_TRUE(std::isfinite(v)) << rate;
            ASSERT_LE(std::fabs(v), 16.0f);
            negative = negative || v < 0.0f;
        }
    }
    EXPECT_TRUE(negative);
    // Controls that are not numbers leave the target as it was. The step runs before the flush that takes the
    // new control, so the second call is the first with it.
    set("b", nan);
    fSync->doSync(0.0f, true);
    const float before = get("t");
    fSync->doSync(0.0f, true);
    EXPECT_EQ(get("t"), before);
}

TEST_F(Relations, ChainSettlesInOneSyncAndFeedbackIsReported)
{
    // 16 links need exactly the 16 allowed passes.
    std::vector<int> chain{id("a")};
    for (int i = 0; i < 16; ++i)
        chain.push_back(fStore->create(("chain" + std::to_string(i)).c_str(), 0));
    std::string spec;
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        spec += text("c %x %x ", chain[i], chain[i + 1]);
    parse(spec);
    set("a", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(fStore->getFloat(chain.back()), 0.5f);

    SetUp();
    // b = a + h and a = b + h never settle.
    parse(withIds("a {a} {h} {b} a {b} {h} {a} "));
    set("h", 1.0f);
    try {
        fSync->doSync(0.0f, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cModelSync::doSync() stuck in loop?");
    }
    // Feedback that settles ends early: a = b * 1 and b = a * 1.
    SetUp();
    parse(withIds("m {a} {h} {b} m {b} {h} {a} "));
    set("h", 1.0f);
    set("a", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("b"), 0.5f);
}

TEST_F(Relations, DirectRelationsRunInsideTheWrite)
{
    parse(withIds("Dc {a} {b} Dm {b} {h} {c} "));
    set("h", 2.0f);
    set("a", 0.25f);
    EXPECT_EQ(get("b"), 0.25f);
    EXPECT_EQ(get("c"), 0.5f);
}

TEST_F(Relations, HookingSlotsAndSpecLength)
{
    writeSpec(withIds("c {a} {b} "));
    fSync->hookRelationSpecParam(fSpec);
    // Hooking again does not re-parse: the I-mode copy would run.
    set("a", 0.75f);
    writeSpec(withIds("I c {a} {c} "));
    fSync->hookRelationSpecParam(fSpec);
    EXPECT_EQ(get("c"), 0.0f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("c"), 0.75f);
    fSync->hookRelationSpecParam(-1);
    EXPECT_EQ(fSync->getHandler(1).fSpecId, -1);

    for (int slot = 1; slot < 16; ++slot) {
        const int spec = fStore->create(("spec" + std::to_string(slot)).c_str(), 1);
        fSync->hookRelationSpecParam(spec);
    }
    const int extra = fStore->create("spec16", 1);
    try {
        fSync->hookRelationSpecParam(extra);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "hookRelationSpecParam() NO MORE SLOTS fRelationSpecs");
    }

    // 16382 characters and the zero byte fit; one more does not, and the former relations stay.
    const std::string tail = text("%x %x ", id("a"), id("d"));
    std::string longSpec = "c " + std::string(16382 - 2 - tail.size(), '0') + tail;
    ASSERT_EQ(longSpec.size(), 16382u);
    writeSpec(longSpec);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("d"), 0.0f);
    writeSpec(longSpec + " ");
    try {
        fSync->doSync(0.0f, false);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cModelSync : relationSpec too long");
    }
    set("a", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("d"), 0.5f);
}

TEST_F(Relations, FlushTracesOnePassWhenIdle)
{
    parse("");
    QIM::verboseTracing(true, false);
    DravelTest::cTraceCapture capture;
    fSync->doSync(0.0f, true);
    QIM::verboseTracing(false, false);
    EXPECT_EQ(capture.linesContaining("modelsync: flush").size(), 1u);
    EXPECT_EQ(capture.linesContaining("modelsync: flush 0").size(), 1u);
}

TEST_F(Relations, DirectFeedbackIsCutOffInsteadOfOverflowingTheStack)
{
    // t = a + t, evaluated inside every write of t.
    parse(withIds("Da {a} {t} {t} "));
    DravelTest::cTraceCapture capture;
    set("a", 1.0f);
    EXPECT_EQ(get("t"), 64.0f);
    EXPECT_EQ(capture.linesContaining("not evaluated: direct relations nested deeper than 64").size(), 1u);
}

TEST_F(Relations, BranchingDirectFeedbackEndsWithOneReportPerRelationSetOff)
{
    // t = 1 - t twice over: every write of t sets off both relations again, two more per level.
    set("h", -1.0f);
    parse(withIds("Dn {t} {h} {t} Dn {t} {h} {t} "));
    DravelTest::cTraceCapture capture;
    DravelTest::withinDeadline(std::chrono::seconds(10), [&] { set("t", 0.25f); });
    std::vector<std::string> reports;
    for (const std::string& text : capture.texts())
        if (text.find("not evaluated") != std::string::npos)
            reports.push_back(text);
    // One report for each relation that the write itself sets off.
    const std::string report = text(" relation 0 of spec %d not evaluated: direct relations nested deeper than 64 "
                                    "(4097 evaluations cut off)",
                                    fSpec);
    EXPECT_EQ(reports, std::vector<std::string>(2, report));
}

TEST_F(Relations, RelationThatExhaustsTheRegistrationPoolRegistersNothing)
{
    const std::string noise = withIds("N {t} {a} {b} {c} {d} {e} ");
    std::string full;
    for (int i = 0; i < cRelationSpecHandler::kMaxRelationsPerSpec; ++i)
        full += noise;
    // Two full specs and their slots take 2 * (768 * 5 + 1) of the 8192 registrations; the third spec's slot one
    // more, leaving 509: 101 noise relations fit and the 102nd fails after four registrations.
    for (const char* name : {"s1", "s2"}) {
        const int spec = fStore->create(name, 1);
        fStore->setData(spec, full.c_str(), -1);
        fSync->hookRelationSpecParam(spec);
    }
    std::string partial;
    for (int i = 0; i < 102; ++i)
        partial += noise;
    const int third = fStore->create("s3", 1);
    fStore->setData(third, partial.c_str(), -1);
    try {
        fSync->hookRelationSpecParam(third);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "c.fNotificationItemsFree.empty()  (you need to set a higher MaxListeners for this observer)");
    }
    EXPECT_EQ(fSync->getHandler(2).getCount(), 101);
    // The four registrations of the failed relation went back to the pool: a slot and two operands fit.
    const int fourth = fStore->create("s4", 1);
    fStore->setData(fourth, withIds("a {a} {b} {u} ").c_str(), -1);
    fSync->hookRelationSpecParam(fourth);
    set("a", 0.5f);
    fSync->doSync(0.0f, false);
    EXPECT_EQ(get("u"), 0.5f);
}

TEST_F(Relations, NoiseRelationWhoseRegistrationsFailMakesNoNoise)
{
    // Two full specs of noise relations and three slots leave 509 of the 8192 registrations: 101 noise relations
    // into t fit, the one into u fails after four.
    std::string full;
    for (int i = 0; i < cRelationSpecHandler::kMaxRelationsPerSpec; ++i)
        full += withIds("N {t} {a} {b} {c} {d} {e} ");
    std::string partial;
    for (int i = 0; i < 101; ++i)
        partial += withIds("N {t} {a} {b} {c} {d} {e} ");
    partial += withIds("N {u} {a} {b} {c} {d} {e} ");
    const std::string specs[] = {full, full, partial};
    for (int slot = 0; slot < 3; ++slot) {
        const int spec = fStore->create(("noise" + std::to_string(slot)).c_str(), 1);
        fStore->setData(spec, specs[slot].c_str(), -1);
        if (slot < 2)
            fSync->hookRelationSpecParam(spec);
        else
            EXPECT_THROW(fSync->hookRelationSpecParam(spec), std::runtime_error);
    }
    ASSERT_EQ(fSync->getHandler(2).getCount(), 101);

    set("a", 1.0f);
    for (int i = 0; i < 4; ++i)
        fSync->doSync(0.0f, true);
    EXPECT_NE(get("t"), 0.0f);
    EXPECT_EQ(get("u"), 0.0f);
}
