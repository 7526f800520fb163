#pragma once
// The background drawer: lets a window hand the interpretation of its drawing records to a second thread while its
// script still produces them. Each window owns one, created before its Lua state and destroyed with it. A paint
// opens a draw cycle on the back buffer, queues background copies, filled rectangles, texts and an alpha fill, and
// the script's draw() hands over batches of records through four Lua functions; the thread interprets every
// finished batch through the window's interpreter while the script builds the next one. endDrawCycle waits until
// everything queued is drawn and rethrows the thread's first failure in the window's thread.
//
// Threads: the window's message thread calls everything here (the producer calls through the Lua functions);
// the drawer's own thread runs drawLoop. fMutex guards the cycle lists, the command list, the cycle's window and
// bitmap and the stored failure, and every condition the thread or the window waits for changes under it.

#include "dravel/AsyncDrawer/iDrawSpecInterpreter.h"
#include "raster/Bitmap.h"
#include "raster/Font.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct lua_State;

class cAsyncDrawer
{
public:
    enum eCommandType : int32_t
    {
        kDrawBatch = 0,
        kBackground = 1,
        kFilledRect = 2,
        kText = 3,
        kFillAlpha = 4,
    };

    // One queued drawing step; the parameters its type uses are set, the others stay zero.
    struct cDrawCommand
    {
        int32_t type = kDrawBatch;
        sdRect clip{};
        // kDrawBatch: the batch's ranges in the cycle lists.
        uint64_t floatBegin = 0, floatEnd = 0, stringBegin = 0, stringEnd = 0;
        // kBackground: the source must stay alive until endDrawCycle returns.
        const sdBitmap* source = nullptr;
        sdRect sourceRect{}, destRect{};
        // kFilledRect
        sdRect rect{};
        uint32_t colour = 0;
        int32_t blend = 0;
        // kText: text and font are not copied and must stay alive until endDrawCycle returns.
        const char* text = nullptr;
        const sdFont* font = nullptr;
        int32_t x = 0, y = 0;
        uint32_t flags = 0;
        // kFillAlpha
        int32_t scale = 1;
    };

    // Takes the next id, registers itself and starts the thread.
    cAsyncDrawer();
    // Stops the thread without drawing what is still queued, then unregisters.
    ~cAsyncDrawer();
    cAsyncDrawer(const cAsyncDrawer&) = delete;
    cAsyncDrawer& operator=(const cAsyncDrawer&) = delete;

    uint64_t id() const { return fId; }

    // Window side, message thread. A cycle still open is ended first; its failure is traced and dropped.
    void startDrawCycle(iDrawSpecInterpreter* window, sdBitmap* bitmap);
    // The clip recorded into every command queued from now on.
    void setClip(const sdRect& clip) { fClip = clip; }
    void drawBackground(const sdBitmap* source, const sdRect& destRect, const sdRect& sourceRect);
    void drawFilledRect(const sdRect& rect, unsigned int colour, int blend);
    void drawText(const char* text, const sdFont* font, int x, int y, unsigned int colour, unsigned int flags);
    void fillAlpha(int scale);
    // Waits until every queued command is drawn and detaches the window and bitmap; rethrows the thread's first
    // failure of the cycle.
    void endDrawCycle();
    // Whether a cycle was started and not yet ended.
    bool cycleOpen() const { return fCycleOpen; }

    // Producer side: the thread that runs the window's Lua.
    void pushFloat(float value) { fPendingFloats.push_back(value); }
    void push9Floats(float a, float b, float c, float d, float e, float f, float g, float h, float i);
    void pushString(const std::string& text) { fPendingStrings.push_back(text); }
    // Closes the batch pushed since the previous one and wakes the thread; outside a cycle, drops it.
    void endDrawBatch();

    // Defines "pushFloatC", "push9FloatsC", "pushStringC" and "endDrawBatchC" in L, closures over this drawer's id.
    void registerWithLua(lua_State* L);
    // Throws std::out_of_range "unordered_map::at: key not found" for an id that names no live drawer.
    static cAsyncDrawer& getInstance(uint64_t id);

private:
    void drawLoop();
    void drawCommand(const cDrawCommand& command, iDrawSpecInterpreter& window, sdBitmap& bitmap,
                     std::vector<float>& floats, const std::vector<std::string>& strings);
    void queue(cDrawCommand command);
    // Under fMutex.
    void clearCycleLists();

    static std::atomic<uint64_t> gInstanceCtr;
    static std::unordered_map<uint64_t, cAsyncDrawer*> gInstances;
    static std::mutex gInstanceMutex;

    const uint64_t fId;
    std::mutex fMutex;
    std::condition_variable fCondition;
    std::thread fThread;
    std::vector<float> fCycleFloats;
    std::vector<std::string> fCycleStrings;
    std::vector<cDrawCommand> fCommands;
    // The batch being built: the producing thread only.
    std::vector<float> fPendingFloats;
    std::vector<std::string> fPendingStrings;
    std::atomic<bool> fRunning{true};
    std::atomic<bool> fEndOfCycleRequested{false};
    std::atomic<uint64_t> fFloatsHandedOver{0};
    std::atomic<uint64_t> fStringsHandedOver{0};
    std::exception_ptr fException;
    iDrawSpecInterpreter* fWindow = nullptr;
    sdBitmap* fBitmap = nullptr;
    // The window's thread only.
    sdRect fClip{0, 0, 0, 0};
    bool fCycleOpen = false;
};

// Makes the pixels of a logical rectangle opaque on a bitmap scale times its logical size: rows scale * y to
// scale * (y + h) - 1 and the same columns, limited to the bitmap (the bitmap's clip does not apply); only alpha
// bytes change.
void makeOpaque(sdBitmap& bitmap, const sdRect& rect, int scale);
