// Small procs of the window: model values by name, the 48-bit integer pair, the host's automation gestures,
// repaint requests, the Okhsl and Okhsv colour conversions, the calling thread's priority, and a test proc for
// proc jobs.

#include "dravel/DravelGUI/ProcArguments.h"
#include "dravel/DravelGUI/ProgressHandler.h"
#include "dravel/DravelGUI/cLuaGGUIWindow.h"
#include "platform/common/LogUtils.h"
#include "platform/common/VemiThreads.h"
#include "platform/common/model/ModelHelpers.h"
#include "platform/kits/ok_color/ok_color.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

// A float holds each whole number up to 2^24 exactly, so a part of 24 bits survives being stored
// as a model float. A wider part would lose its low bits. For example, 16777221 is split into a
// low part of 5 and a high part of 1.
constexpr int kIntPartBits = 24;
constexpr uint64_t kIntPartMask = (uint64_t{1} << kIntPartBits) - 1;

// A number or boolean as the float it is stored as; nothing for other types.
bool floatOf(const Diluculum::LuaValue& value, float& out)
{
    // Numbers are narrowed to float, so 16777217 would be kept as 16777216; larger whole numbers
    // need the integer pair.
    if (value.type() == LUA_TNUMBER) {
        out = static_cast<float>(value.asNumber());
        return true;
    }
    if (value.type() == LUA_TBOOLEAN) {
        out = value.asBoolean() ? 1.0f : 0.0f;
        return true;
    }
    // The output is left untouched here, so callers must test the result before using it. A string
    // holding digits also ends here and stays text.
    return false;
}

// Turns the store's -1 for an unknown name into an error that names the calling proc, so get and
// set never go on with an invalid id.
int existingId(Model::iStore& store, const std::string& name, const char* procName)
{
    const int id = store.nameToId(name.c_str());
    if (id == -1)
        QIM_THROW(std::runtime_error(std::string("proc ") + procName + ": model name does not exist: " + name));
    return id;
}

float colorComponent(float unit)
{
    // A conversion can give components slightly outside 0 to 1, which the clamp brings back into
    // range. The result is not rounded: 0.5 becomes 127.5.
    return std::clamp(unit * 255.0f, 0.0f, 255.0f);
}

// The thread layer's priorities (-10 to 10) for the scripts' names. "realtime" asks for the top; the thread
// layer keeps the nearest value the system allows.
bool priorityOf(const std::string& text, int& priority)
{
    // Names are compared exactly, including case.
    static const std::pair<const char*, int> kPriorities[] = {
        {"low", -4}, {"normal", 0}, {"high", 2}, {"realtime", 10}};
    for (const auto& [name, value] : kPriorities) {
        if (text == name) {
            priority = value;
            return true;
        }
    }
    return false;
}

} // namespace

void cLuaGGUIWindow::procCreate(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const std::string& name = procArgument(args, 1).asString();
    const Diluculum::LuaValue& value = procArgument(args, 2);
    float number = 0.0f;
    const bool isFloat = floatOf(value, number);
    // The type is checked before the name is looked up, so an unsupported value is an error even
    // when the model value already exists.
    if (!isFloat && value.type() != LUA_TSTRING)
        QIM_THROW(std::runtime_error("proc create: unsupported type"));
    // An existing value keeps both its content and its type, so scripts can repeat a create
    // without resetting anything.
    if (fStore->nameToId(name.c_str()) != -1)
        return;
    // The second argument of create is the type: 0 for a float, 1 for a string. procGet relies on
    // the same codes. Booleans become floats, so they read back as 1 or 0.
    if (isFloat)
        fStore->setFloat(fStore->create(name.c_str(), 0), number);
    else
        fStore->setData(fStore->create(name.c_str(), 1), value.asString().c_str(), -1);
}

void cLuaGGUIWindow::procGet(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const int id = existingId(*fStore, procArgument(args, 1).asString(), "get");
    if (fStore->getType(id) == 1) {
        std::string text;
        results.push_back(fStore->getString(id, text));
    } else {
        results.push_back(fStore->getFloat(id));
    }
}

void cLuaGGUIWindow::procSet(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int id = existingId(*fStore, procArgument(args, 1).asString(), "set");
    const Diluculum::LuaValue& value = procArgument(args, 2);
    float number = 0.0f;
    if (floatOf(value, number))
        fStore->setFloat(id, number);
    else if (value.type() == LUA_TSTRING)
        fStore->setData(id, value.asString().c_str(), -1);
    else
        QIM_THROW(std::runtime_error("proc set: unsupported type"));
}

// A pair is two model values, the given name for the low 24 bits and the same name with "High"
// appended for the rest. Both must already exist; neither is created here.
std::pair<int, int> cLuaGGUIWindow::intPairIds(const std::string& name)
{
    const int low = fStore->nameToId(name.c_str());
    const int high = fStore->nameToId((name + "High").c_str());
    if (low == -1 || high == -1)
        QIM_THROW(std::runtime_error("cCache::get: invalid id"));
    return {low, high};
}

void cLuaGGUIWindow::procGetInt(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const auto [low, high] = intPairIds(procArgument(args, 1).asString());
    // A part a script set below zero reads as 0.
    const auto part = [this](int id) {
        return static_cast<uint64_t>(std::max<lua_Integer>(Diluculum::truncateToInteger(fStore->getFloat(id)), 0));
    };
    // The sum stays exact as a double, which holds whole numbers up to 2^53. With a low part of 5
    // and a high part of 1 this gives 5 + 16777216 = 16777221.
    results.push_back(static_cast<double>(part(low) + (part(high) << kIntPartBits)));
}

void cLuaGGUIWindow::procSetInt(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const auto [low, high] = intPairIds(procArgument(args, 1).asString());
    // A negative integer turns into a huge unsigned one here, so the range check below rejects it
    // as well.
    const auto value = static_cast<uint64_t>(procArgument(args, 2).asInteger());
    // The largest value accepted is 2^48 - 1. Checking before the first write means a rejected
    // value leaves both parts as they were.
    if ((value >> (2 * kIntPartBits)) != 0)
        QIM_THROW(std::runtime_error("setInt: value too big"));
    fStore->setFloat(low, static_cast<float>(value & kIntPartMask));
    fStore->setFloat(high, static_cast<float>(value >> kIntPartBits));
}

void cLuaGGUIWindow::procBeginEditAutomationParam(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int id = fStore->nameToId(procArgument(args, 1).asString().c_str());
    // Unlike get and set, the gesture procs ignore an unknown name silently, and they do nothing
    // when there is no instance.
    if (id >= 0 && fInstance)
        fInstance->beginEditAutomationParam(id);
}

void cLuaGGUIWindow::procSetEditAutomationParam(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int id = fStore->nameToId(procArgument(args, 1).asString().c_str());
    // The host is given the value the store holds now, so a script has to set the model value
    // before calling this.
    if (id >= 0 && fInstance)
        fInstance->setEditAutomationParam(id, fStore->getFloat(id));
}

void cLuaGGUIWindow::procEndEditAutomationParam(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const int id = fStore->nameToId(procArgument(args, 1).asString().c_str());
    if (id >= 0 && fInstance)
        fInstance->endEditAutomationParam(id);
}

void cLuaGGUIWindow::procWantRepaint(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    if (!fHostGUI)
        return;
    // Argument 0 is not part of the rectangle, so five entries mean x, y, width and height, and
    // one entry means no rectangle was given. Other counts are ignored.
    if (args.size() == 5) {
        wantRepaint(procIntArgument(args, 1), procIntArgument(args, 2), procIntArgument(args, 3),
                    procIntArgument(args, 4));
    } else if (args.size() == 1) {
        // The full-size rectangle replaces the whole queue, since it covers the area of those
        // queued earlier.
        fDrawPass.queued().assign(1, sdRect{0, 0, fDrawPass.width(), fDrawPass.height()});
    }
}

void cLuaGGUIWindow::procConvertColor(eColorConversion conversion, const Diluculum::LuaValueList& args,
                                      Diluculum::LuaValueList& results)
{
    // Scripts pass sRGB components on a 0 to 255 scale, while the Okhsl and Okhsv components go
    // through unscaled in both directions.
    const auto a = static_cast<float>(procArgument(args, 1).asNumber());
    const auto b = static_cast<float>(procArgument(args, 2).asNumber());
    const auto d = static_cast<float>(procArgument(args, 3).asNumber());
    const auto appendRGB = [&results](const ok_color::RGB& rgb) {
        results.push_back(colorComponent(rgb.r));
        results.push_back(colorComponent(rgb.g));
        results.push_back(colorComponent(rgb.b));
    };
    switch (conversion) {
    case kSRGBToOkHSL: {
        // The library works with unit components, so 255 becomes 1 before the call.
        const ok_color::HSL hsl = ok_color::srgb_to_okhsl({a / 255.0f, b / 255.0f, d / 255.0f});
        results.insert(results.end(), {hsl.h, hsl.s, hsl.l});
        break;
    }
    case kSRGBToOkHSV: {
        const ok_color::HSV hsv = ok_color::srgb_to_okhsv({a / 255.0f, b / 255.0f, d / 255.0f});
        results.insert(results.end(), {hsv.h, hsv.s, hsv.v});
        break;
    }
    case kOkHSLToSRGB:
        appendRGB(ok_color::okhsl_to_srgb({a, b, d}));
        break;
    case kOkHSVToSRGB:
        appendRGB(ok_color::okhsv_to_srgb({a, b, d}));
        break;
    }
}

void cLuaGGUIWindow::procSetPriority(const Diluculum::LuaValueList& args, Diluculum::LuaValueList&)
{
    const std::string& text = procArgument(args, 1).asString();
    int priority = 0;
    // An unknown name throws before the thread's priority is touched.
    if (!priorityOf(text, priority))
        QIM_THROW(std::runtime_error("setPriority() No such priority " + text));
    VemiThreads::Thread::setCurrentThreadPriority(priority);
}

void cLuaGGUIWindow::procTestProc(const Diluculum::LuaValueList& args, Diluculum::LuaValueList& results)
{
    const Diluculum::LuaValue& options = procArgument(args, 0);
    options.asTable(); // only the table form of a call carries options
    const Diluculum::LuaValue& prefixValue = options["modelPrefix"];
    // A missing or non-string modelPrefix counts as an empty prefix.
    const std::string prefix = prefixValue.type() == LUA_TSTRING ? prefixValue.asString() : std::string();
    Model::cProgressHandler progress(fStore, prefix, fObserverHandle, &fProcJobs.checkStop());
    const lua_Integer ms = procArgument(args, 1).asInteger();
    // A negative time skips the sleep altogether.
    if (ms >= 0)
        VemiThreads::Thread::sleep(static_cast<int>(ms));
    progress.reportProgress(0, 1, "working", 0, 1, 0.5f, "");
    const std::string& name = procArgument(args, 2).asString();
    const std::string& text = procArgument(args, 3).asString();
    const int id = getOrCreateStringObject(fStore, name.c_str(), "", false);
    fStore->setData(id, text.c_str(), -1);
    // A fourth argument after the options, whatever its value, makes the proc fail on purpose.
    // This happens after the progress report and the store write, so both remain, but no result is
    // returned.
    if (args.size() >= 5)
        QIM_THROW(std::runtime_error("testProc error"));
    results.push_back(text);
}
