/*
 * Draws a window's queued commands on a background thread while the painting thread is still
 * producing them. startDrawCycle opens a cycle, the draw calls and the scripts' batches append to
 * one command list, and endDrawCycle blocks until drawLoop has worked through it in order, then
 * rethrows the first failure. Lua functions reach their drawer through a global table of ids. The
 * command list, the cycle's floats and strings and the end request are shared under fMutex;
 * pending floats and strings stay outside it until endDrawBatch copies them over.
 */
#include "dravel/AsyncDrawer/cAsyncDrawer.h"

#include "platform/common/LogUtils.h"
#include "platform/common/QIMMicroprofile.h"
#include "platform/kits/Diluculum/NativeFunction.h"
#include "platform/kits/Diluculum/ProtectedCall.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

// Only counts up, so an id left behind in a Lua state does not come to mean a later drawer.
std::atomic<uint64_t> cAsyncDrawer::gInstanceCtr{0};
std::unordered_map<uint64_t, cAsyncDrawer*> cAsyncDrawer::gInstances;
std::mutex cAsyncDrawer::gInstanceMutex;

namespace {

constexpr unsigned int kNeutralTint = 0x808080;

std::string exceptionText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

cAsyncDrawer::cAsyncDrawer() : fId(gInstanceCtr.fetch_add(1))
{
    if (gLogUtilsTraceInfo || gLogUtilsTraceVerbose)
        QIM::trace(QIM::INFO, "%s", "Creating background drawer");
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        gInstances[fId] = this;
    }
    try {
        fThread = std::thread([this] { drawLoop(); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the entry must go here, or the
        // table would keep a pointer to a dead object.
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        gInstances.erase(fId);
        throw;
    }
}

cAsyncDrawer::~cAsyncDrawer()
{
    {
        // Under the mutex: the thread tests its predicate under it, so it cannot miss this change and sleep on.
        std::lock_guard<std::mutex> lock(fMutex);
        fRunning = false;
    }
    fCondition.notify_all();
    // The thread uses the members until drawLoop returns, so it must be joined before they are
    // destroyed. Commands still queued at that point are left undrawn.
    fThread.join();
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gInstances.erase(fId);
}

cAsyncDrawer& cAsyncDrawer::getInstance(uint64_t id)
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    const auto found = gInstances.find(id);
    // Thrown with this text whatever the standard library would say: scripts see it.
    if (found == gInstances.end())
        throw std::out_of_range("unordered_map::at: key not found");
    return *found->second;
}

void cAsyncDrawer::startDrawCycle(iDrawSpecInterpreter* window, sdBitmap* bitmap)
{
    if (fCycleOpen) {
        // A paint that left between start and end: its cycle must be drawn out before the lists are reset, or
        // the thread would draw into a finished paint's bitmap.
        try {
            endDrawCycle();
        } catch (...) {
            QIM::trace(QIM::ERROR, "cAsyncDrawer: dropped the failure of a cycle that was not ended: %s",
                       exceptionText(std::current_exception()).c_str());
        }
    }
    std::lock_guard<std::mutex> lock(fMutex);
    fWindow = window;
    fBitmap = bitmap;
    clearCycleLists();
    // Values pushed but not closed with endDrawBatch are dropped here, or they would join the
    // first batch of this cycle.
    fPendingFloats.clear();
    fPendingStrings.clear();
    fCycleOpen = true;
}

void cAsyncDrawer::clearCycleLists()
{
    // clear keeps the capacity: steady painting does not allocate.
    fCommands.clear();
    fCycleFloats.clear();
    fCycleStrings.clear();
    fFloatsHandedOver = 0;
    fStringsHandedOver = 0;
}

void cAsyncDrawer::queue(cDrawCommand command)
{
    // Takes the clip in force now, since it may change before the thread draws. Nothing wakes the
    // thread here: it finds the command on its next pass or wake-up, at the latest through
    // endDrawCycle.
    command.clip = fClip;
    std::lock_guard<std::mutex> lock(fMutex);
    fCommands.push_back(command);
}

void cAsyncDrawer::drawBackground(const sdBitmap* source, const sdRect& destRect, const sdRect& sourceRect)
{
    cDrawCommand command;
    command.type = kBackground;
    // Only the pointer is kept, so the bitmap must live until endDrawCycle returns; the same holds
    // for the font in drawText.
    command.source = source;
    command.destRect = destRect;
    command.sourceRect = sourceRect;
    queue(command);
}

void cAsyncDrawer::drawFilledRect(const sdRect& rect, unsigned int colour, int blend)
{
    cDrawCommand command;
    command.type = kFilledRect;
    command.rect = rect;
    command.colour = colour;
    command.blend = blend;
    queue(command);
}

void cAsyncDrawer::drawText(const char* text, const sdFont* font, int x, int y, unsigned int colour, unsigned int flags)
{
    cDrawCommand command;
    command.type = kText;
    command.text = text;
    command.font = font;
    command.x = x;
    command.y = y;
    command.colour = colour;
    command.flags = flags;
    queue(command);
}

void cAsyncDrawer::fillAlpha(int scale)
{
    cDrawCommand command;
    command.type = kFillAlpha;
    command.scale = scale;
    queue(command);
}

void cAsyncDrawer::endDrawCycle()
{
    std::unique_lock<std::mutex> lock(fMutex);
    fCycleOpen = false;
    fEndOfCycleRequested = true;
    // The thread and this call wait on one condition variable with different predicates, hence
    // notify_all. drawLoop clears fEndOfCycleRequested once the list is worked through, which ends
    // the wait below.
    fCondition.notify_all();
    fCondition.wait(lock, [this] { return !fEndOfCycleRequested; });
    fWindow = nullptr;
    fBitmap = nullptr;
    if (fException) {
        // Emptied before the rethrow: drawLoop skips commands while fException is set, so the next
        // cycle would draw nothing.
        std::exception_ptr failure = std::exchange(fException, nullptr);
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

void cAsyncDrawer::push9Floats(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    // Takes no lock, since drawLoop does not touch the pending lists. They belong to the thread
    // that paints and runs the scripts.
    fPendingFloats.insert(fPendingFloats.end(), {a, b, c, d, e, f, g, h, i});
}

void cAsyncDrawer::endDrawBatch()
{
    // A script that feeds the drawer while the window draws synchronously: nothing would draw the batch, and
    // the thread would count it against the next cycle's commands.
    if (!fCycleOpen) {
        fPendingFloats.clear();
        fPendingStrings.clear();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fCycleFloats.insert(fCycleFloats.end(), fPendingFloats.begin(), fPendingFloats.end());
        fPendingFloats.clear();
        fCycleStrings.insert(fCycleStrings.end(), fPendingStrings.begin(), fPendingStrings.end());
        fPendingStrings.clear();
        cDrawCommand command;
        command.type = kDrawBatch;
        command.clip = fClip;
        // exchange returns where the last batch ended and stores where this one ends, so the
        // ranges join without gaps: batches of 9 and 18 floats get 0 to 9 and 9 to 27.
        command.floatBegin = fFloatsHandedOver.exchange(fCycleFloats.size());
        command.floatEnd = fCycleFloats.size();
        command.stringBegin = fStringsHandedOver.exchange(fCycleStrings.size());
        command.stringEnd = fCycleStrings.size();
        fCommands.push_back(command);
    }
    fCondition.notify_all();
}

void cAsyncDrawer::drawLoop()
{
    // Index of the next command to take. It belongs to the thread, so it goes back to 0 at the end
    // of the cycle, along with the clearing of the lists.
    size_t next = 0;
    // Copies of the current batch, since fCycleFloats and fCycleStrings may grow and move while
    // the thread draws without the mutex. Kept across commands to reuse their memory.
    std::vector<float> floats;
    std::vector<std::string> strings;
    std::unique_lock<std::mutex> lock(fMutex, std::defer_lock);
    // Once the end of the cycle is seen the thread keeps the mutex until the cycle is finished.
    bool endSeen = false;
    for (;;) {
        if (!endSeen) {
            lock.lock();
            fCondition.wait(lock, [&] { return !fRunning || fEndOfCycleRequested || fCommands.size() > next; });
        }
        if (!fRunning)
            return;
        iDrawSpecInterpreter* const window = fWindow;
        sdBitmap* const bitmap = fBitmap;
        endSeen = fEndOfCycleRequested;

        std::optional<cDrawCommand> command;
        // After a failure the rest of the cycle is skipped, but the thread still runs to its end,
        // so that endDrawCycle is released and can report the failure.
        if (fException) {
            next = fCommands.size();
        } else if (next < fCommands.size()) {
            try {
                command = fCommands[next++];
                if (command->type == kDrawBatch) {
                    floats.assign(fCycleFloats.begin() + static_cast<std::ptrdiff_t>(command->floatBegin),
                                  fCycleFloats.begin() + static_cast<std::ptrdiff_t>(command->floatEnd));
                    strings.assign(fCycleStrings.begin() + static_cast<std::ptrdiff_t>(command->stringBegin),
                                   fCycleStrings.begin() + static_cast<std::ptrdiff_t>(command->stringEnd));
                }
            } catch (...) {
                fException = std::current_exception();
                command.reset();
            }
        }
        // While the caller may still queue, drawing runs unlocked so that the two overlap. Once
        // the end is seen the caller only waits, and the mutex stays held.
        if (!endSeen)
            lock.unlock();

        if (command && window != nullptr && bitmap != nullptr) {
            try {
                drawCommand(*command, *window, *bitmap, floats, strings);
            } catch (...) {
                if (!endSeen)
                    lock.lock();
                if (!fException)
                    fException = std::current_exception();
                if (!endSeen)
                    lock.unlock();
            }
        }

        // The order of this test matters: fCommands.size() is read only when endSeen is true, and
        // so with the mutex held.
        if (!endSeen || next < fCommands.size())
            continue;
        clearCycleLists();
        fEndOfCycleRequested = false;
        lock.unlock();
        fCondition.notify_all();
        next = 0;
        endSeen = false;
    }
}

void cAsyncDrawer::drawCommand(const cDrawCommand& command, iDrawSpecInterpreter& window, sdBitmap& bitmap,
                               std::vector<float>& floats, const std::vector<std::string>& strings)
{
    bitmap.SetClipRect(command.clip);
    switch (command.type) {
    case kDrawBatch: {
        QIMMicroprofileScope scope("drawThread", "draw");
        if (floats.empty())
            return;
        // Counted before the padding: nine floats are announced as 9 although kFloatPadding zeros
        // follow, which keeps reads up to that far past the end inside the buffer.
        const int count = static_cast<int>(floats.size());
        floats.resize(floats.size() + iDrawSpecInterpreter::kFloatPadding, 0.0f);
        window.drawFromFloatSpec(bitmap, count, floats.data(), strings);
        return;
    }
    case kBackground: {
        QIMMicroprofileScope scope("drawThread", "drawBackground");
        bitmap.Draw(*command.source, command.destRect, command.sourceRect, 0, 255, kNeutralTint);
        return;
    }
    case kFilledRect: {
        QIMMicroprofileScope scope("drawThread", "drawFilledRect");
        bitmap.DrawFilledRect(command.rect, command.colour, command.blend, 255);
        return;
    }
    case kText: {
        QIMMicroprofileScope scope("drawThread", "drawText");
        bitmap.DrawText(command.text, *command.font, command.x, command.y, command.colour, command.flags, 0, 5, 255);
        return;
    }
    case kFillAlpha: {
        QIMMicroprofileScope scope("drawThread", "fillAlpha");
        makeOpaque(bitmap, command.clip, command.scale);
        return;
    }
    default:
        return;
    }
}

void makeOpaque(sdBitmap& bitmap, const sdRect& rect, int scale)
{
    if (rect.w <= 0 || rect.h <= 0)
        return;
    // In 64 bits: a hostile clip times the scale must not wrap into the bitmap.
    const int64_t s = scale, width = bitmap.GetWidth(), height = bitmap.GetHeight();
    // Scales the rectangle to pixels and cuts it to the bitmap: x 10 and w 20 at scale 2 cover
    // columns 20 to 60, or 20 to 50 if the bitmap is 50 wide. If top reaches bottom, the row loop
    // does not run.
    const int64_t top = std::max<int64_t>(s * rect.y, 0);
    const int64_t bottom = std::min<int64_t>(s * (int64_t(rect.y) + rect.h), height);
    const int64_t left = std::max<int64_t>(s * rect.x, 0);
    const int64_t right = std::min<int64_t>(s * (int64_t(rect.x) + rect.w), width);
    uint32_t* const bits = bitmap._access_bits();
    if (bits == nullptr || left >= right)
        return;
    // Bounds in locals: the pixel words may alias the rectangle's fields, which would keep the loop from being
    // vectorised.
    const size_t stride = static_cast<size_t>(width), first = static_cast<size_t>(left);
    const size_t count = static_cast<size_t>(right - left);
    for (int64_t row = top; row < bottom; ++row) {
        uint32_t* const pixel = bits + static_cast<size_t>(row) * stride + first;
        for (size_t column = 0; column < count; ++column)
            pixel[column] |= 0xFF000000u;
    }
}

// The Lua functions. Each finds its drawer by the id in its upvalue, so a Lua state that outlives its drawer gets
// a Lua error rather than a dangling drawer.
namespace {

cAsyncDrawer& drawerOf(lua_State* L)
{
    // The id travels as a Lua number, a double in stock Lua, which holds whole numbers exactly up
    // to 2^53.
    return cAsyncDrawer::getInstance(static_cast<uint64_t>(lua_tonumber(L, lua_upvalueindex(1))));
}

// Lua's own conversion: a numeric string counts as its number, anything else (or nothing) as 0.
float floatArgument(lua_State* L, int index)
{
    return static_cast<float>(lua_tonumber(L, index));
}

int pushFloatBody(lua_State* L)
{
    drawerOf(L).pushFloat(floatArgument(L, 1));
    return 0;
}

int push9FloatsBody(lua_State* L)
{
    float v[9];
    // Lua counts arguments from 1, and a missing one reads as 0, so nine values are pushed
    // whatever the script passes.
    for (int i = 0; i < 9; ++i)
        v[i] = floatArgument(L, i + 1);
    drawerOf(L).push9Floats(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    return 0;
}

int pushStringBody(lua_State* L)
{
    cAsyncDrawer& drawer = drawerOf(L);
    // A value that is neither string nor number pushes the empty string, so the batch's indexes stay in step
    // with what the script pushed.
    const int type = lua_type(L, 1);
    const char* text = (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, 1) : nullptr;
    drawer.pushString(text != nullptr ? std::string(text) : std::string());
    return 0;
}

int endDrawBatchBody(lua_State* L)
{
    drawerOf(L).endDrawBatch();
    return 0;
}

struct cRegistration
{
    uint64_t id;
};

int registerFunctions(lua_State* L, void* context)
{
    const uint64_t id = static_cast<cRegistration*>(context)->id;
    const struct
    {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"pushFloatC", Diluculum::NativeFunction<&pushFloatBody, &Diluculum::plainErrorText>},
        {"push9FloatsC", Diluculum::NativeFunction<&push9FloatsBody, &Diluculum::plainErrorText>},
        {"pushStringC", Diluculum::NativeFunction<&pushStringBody, &Diluculum::plainErrorText>},
        {"endDrawBatchC", Diluculum::NativeFunction<&endDrawBatchBody, &Diluculum::plainErrorText>},
    };
    for (const auto& f : functions) {
        lua_pushstring(L, f.name);
        // Each function is a closure over the id, and rawset stores it in the globals without
        // running metamethods. Registering another drawer in the same state replaces these
        // functions.
        lua_pushnumber(L, static_cast<lua_Number>(id));
        lua_pushcclosure(L, f.function, 1);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    return 0;
}

} // namespace

void cAsyncDrawer::registerWithLua(lua_State* L)
{
    cRegistration registration{fId};
    // Lua calls that allocate can raise an error, so they run inside a protected call. The
    // registration can live on this stack frame because the closures keep the id, not the pointer.
    Diluculum::Impl::ProtectedCall(L, &registerFunctions, &registration);
}
