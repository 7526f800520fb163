#pragma once
// Running Lua code while memory runs out: an allocator that refuses to grow memory once its budget of
// allocations is spent, and a sweep that runs a chunk with every budget from 0 up until one run gets through.
// Every refused allocation makes Lua raise a memory error wherever it happens, so the sweep reaches every
// allocation of the code under test once.

#include "platform/kits/Diluculum/LuaHeaders.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace DravelTest {

class cFailingLuaAllocator
{
public:
    // For a new state: lua_newstate(&cFailingLuaAllocator::allocate, &allocator).
    cFailingLuaAllocator() = default;
    // Installed over the allocator of an existing state until destroyed.
    explicit cFailingLuaAllocator(lua_State* L) : fState(L)
    {
        fBase = lua_getallocf(L, &fBaseData);
        lua_setallocf(L, &allocate, this);
    }
    ~cFailingLuaAllocator()
    {
        if (fState)
            lua_setallocf(fState, fBase, fBaseData);
    }
    cFailingLuaAllocator(const cFailingLuaAllocator&) = delete;
    cFailingLuaAllocator& operator=(const cFailingLuaAllocator&) = delete;

    void allow(long long allocations)
    {
        fBudget = allocations;
        fRefused = false;
    }
    void unlimited() { fBudget = -1; }
    bool refused() const { return fRefused; }

    // Lua requires that shrinking and freeing never fail: only growth counts.
    static void* allocate(void* self, void* block, size_t oldSize, size_t newSize)
    {
        auto& a = *static_cast<cFailingLuaAllocator*>(self);
        if (newSize > oldSize && a.fBudget >= 0) {
            if (a.fBudget == 0) {
                a.fRefused = true;
                return nullptr;
            }
            --a.fBudget;
        }
        return a.fBase(a.fBaseData, block, oldSize, newSize);
    }

private:
    static void* plain(void*, void* block, size_t, size_t newSize)
    {
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        return std::realloc(block, newSize);
    }

    lua_State* fState = nullptr;
    lua_Alloc fBase = &plain;
    void* fBaseData = nullptr;
    long long fBudget = -1;
    bool fRefused = false;
};

// Runs code in L with budgets 0, 1, 2 ... until a run refuses nothing, which must then succeed; returns the
// number of runs that ran out of memory. Compiling the chunk is not part of the budget.
inline int runUntilMemorySuffices(lua_State* L, cFailingLuaAllocator& allocator, const std::string& code)
{
    constexpr long long kMaxBudget = 1000000;
    for (long long budget = 0; budget < kMaxBudget; ++budget) {
        allocator.unlimited();
        if (luaL_loadbuffer(L, code.data(), code.size(), "sweep") != 0) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return -1;
        }
        allocator.allow(budget);
        const int status = lua_pcall(L, 0, 0, 0);
        allocator.unlimited();
        const std::string message = status != 0 && lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        if (status != 0)
            lua_pop(L, 1);
        if (!allocator.refused()) {
            EXPECT_EQ(0, status) << message;
            return static_cast<int>(budget);
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    ADD_FAILURE() << "the code never got enough memory";
    return -1;
}

// True when LeakSanitizer finds heap blocks that nothing points to any more; false without the sanitizer.
inline bool heapLeaked()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace DravelTest
