#pragma once
// The process-wide slots: one object, factory or hook per slot, registered explicitly at start-up by the
// application (registerServices) or by a test, and read from any thread.
//
// When nothing is registered a slot answers its built-in default when it has one, else an empty value (a null
// pointer, an empty function). The slot never throws for a missing registration: a caller that cannot go on
// without the service throws std::runtime_error naming what is missing; a caller that can (no GUI, no audio
// engine, no hook) takes the empty answer as "not in this build".
//
// Values are copied out under the slot's lock and used outside it, so a factory may be replaced, or may ask for
// its own slot, while a call through it is running. Every slot that was ever set enlists once in one list, so
// that resetRegisteredForTests() can put the whole process back between tests.

#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace QIM {

class abcRegisteredSlot;

namespace Detail {

inline std::mutex gRegisteredListLock;
inline abcRegisteredSlot* gRegisteredList = nullptr; // guarded by gRegisteredListLock

// Marks a slot between its construction and its destruction: a static slot read before its own initialisation
// (from another file's static initialiser) or after it (by a thread still running at exit) reads anything else.
inline constexpr uint32_t kSlotAlive = 0x51075107;

} // namespace Detail

// What the list of slots knows of each slot.
class abcRegisteredSlot
{
public:
    abcRegisteredSlot(const abcRegisteredSlot&) = delete;
    abcRegisteredSlot& operator=(const abcRegisteredSlot&) = delete;

protected:
    constexpr abcRegisteredSlot() = default;
    ~abcRegisteredSlot()
    {
        std::lock_guard<std::mutex> lock(Detail::gRegisteredListLock);
        for (abcRegisteredSlot** link = &Detail::gRegisteredList; *link; link = &(*link)->fNext) {
            if (*link == this) {
                *link = fNext;
                break;
            }
        }
        fAlive = 0;
    }

    void assertAlive() const { assert(fAlive == Detail::kSlotAlive && "process-wide slot used outside its lifetime"); }

    void enlist()
    {
        std::lock_guard<std::mutex> lock(Detail::gRegisteredListLock);
        if (fListed)
            return;
        fListed = true;
        fNext = Detail::gRegisteredList;
        Detail::gRegisteredList = this;
    }

    // Drops what was registered, as set() with an empty value does.
    virtual void clearForTests() = 0;

private:
    friend void resetRegisteredForTests();

    uint32_t fAlive = Detail::kSlotAlive;
    bool fListed = false;               // guarded by Detail::gRegisteredListLock
    abcRegisteredSlot* fNext = nullptr; // guarded by Detail::gRegisteredListLock
};

// Tests only: empties every slot that was ever set, as if each were set to an empty value. Call it once no
// thread of the test uses a registered service any more.
inline void resetRegisteredForTests()
{
    std::vector<abcRegisteredSlot*> slots;
    {
        std::lock_guard<std::mutex> lock(Detail::gRegisteredListLock);
        for (abcRegisteredSlot* slot = Detail::gRegisteredList; slot; slot = slot->fNext)
            slots.push_back(slot);
    }
    // Outside the list's lock: clearing a slot may call its change hook, which may take locks of its own.
    for (abcRegisteredSlot* slot : slots)
        slot->clearForTests();
}

// One value behind a lock. tValue is anything copyable whose empty state is its default-constructed one and
// that converts to bool: a shared pointer, a std::function, a function pointer or a small record of them.
template <typename tValue> class cRegisteredSlot : public abcRegisteredSlot
{
public:
    // Makes the default when the slot is read empty; null: no default.
    using tMakeDefault = tValue (*)();
    // Called after every change (set, update, the test reset), outside the slot's lock, for what depends on the
    // registration (a cached object made by the old factory).
    using tOnChange = void (*)();

    constexpr explicit cRegisteredSlot(tMakeDefault makeDefault = nullptr, tOnChange onChange = nullptr)
        : fMakeDefault(makeDefault), fOnChange(onChange)
    {}

    // An empty value removes the registration (the default, if any, is made again on the next read).
    void set(tValue value)
    {
        assertAlive();
        enlist();
        {
            std::lock_guard<std::mutex> lock(fLock);
            std::swap(fValue, value);
        }
        // The replaced value goes here, outside the lock: its destructor may use other slots, or this one.
        changed();
    }

    // A copy of what is registered, else the default (made once), else an empty value.
    tValue get()
    {
        assertAlive();
        std::lock_guard<std::mutex> lock(fLock);
        if (!fValue && fMakeDefault) {
            fValue = fMakeDefault();
            assert(fValue && "a slot's default maker made nothing");
        }
        return fValue;
    }

    // Runs change(value&) under the slot's lock and returns what it returns: for slots whose value is a table
    // (register one entry, refuse a duplicate). change must not use this slot.
    template <typename tChange> decltype(auto) update(tChange&& change)
    {
        assertAlive();
        enlist();
        struct cAfter
        {
            cRegisteredSlot& fSlot;
            ~cAfter() { fSlot.changed(); }
        } after{*this};
        std::lock_guard<std::mutex> lock(fLock);
        return std::forward<tChange>(change)(fValue);
    }

    // Runs look(const value&) under the slot's lock and returns what it returns; no default is made.
    template <typename tLook> decltype(auto) read(tLook&& look)
    {
        assertAlive();
        std::lock_guard<std::mutex> lock(fLock);
        return std::forward<tLook>(look)(static_cast<const tValue&>(fValue));
    }

private:
    void clearForTests() override { set(tValue()); }
    void changed()
    {
        if (fOnChange)
            fOnChange();
    }

    const tMakeDefault fMakeDefault;
    const tOnChange fOnChange;
    std::mutex fLock;
    tValue fValue{}; // guarded by fLock
};

// One object behind an interface; the default, when there is one, is made on first use.
template <typename tInterface> class cRegistered : public cRegisteredSlot<std::shared_ptr<tInterface>>
{
public:
    using cRegisteredSlot<std::shared_ptr<tInterface>>::cRegisteredSlot;
};

} // namespace QIM
