#pragma once
// What a proc library keeps for one window: the tables its procs fill (pipes, shared-memory blocks, handles, held
// locks, loaded samples ...). The window holds one per library slot, made at construction by the slot's registered
// factory, and releases them at its teardown once the proc jobs have stopped; the library defines what is inside.

#include <functional>
#include <memory>

class cLuaGGUIWindow;

class iWindowProcState
{
public:
    virtual ~iWindowProcState() = default;

    // The window's teardown step, message thread, after the jobs stopped and before anything of the window goes:
    // releases what must go in order while the window is whole. Its exceptions are shown as the window's alert;
    // the state is destroyed afterwards in any case.
    virtual void windowClosing() = 0;
};

// The libraries that keep a state per window, in the order the window makes, closes and releases their states.
enum class eWindowProcStateSlot
{
    kGUIProcs,
    kAudioProcs,
};
inline constexpr int kWindowProcStateSlotCount = 2;

// Makes the state of a window under construction (the window is not complete yet: keep the reference, call
// nothing on it). Registered at start-up, before the first window; an empty factory removes it, and windows made
// without one have no state.
using tWindowProcStateFactory = std::function<std::unique_ptr<iWindowProcState>(cLuaGGUIWindow& window)>;
void setWindowProcStateFactory(tWindowProcStateFactory factory,
                               eWindowProcStateSlot slot = eWindowProcStateSlot::kGUIProcs);
std::unique_ptr<iWindowProcState> makeWindowProcState(cLuaGGUIWindow& window, eWindowProcStateSlot slot);
