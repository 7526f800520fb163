#pragma once
// A switchable layer over the profiler: native code marks a scope by holding a QIMMicroprofileScope, the editor
// ends a frame with flip, and scripts use three global Lua functions. Off at start, where a scope costs three
// tests; once switched on it stays on for the run. A per-thread count of the scopes entered in the profiler keeps
// its enter and leave calls balanced even when the switch flips while scopes are open.

#include <atomic>

namespace QIMMicroprofile {

// Set once, on the message thread; read by every thread.
extern std::atomic<bool> gEnabled;

void enter(const char* group, const char* name);
void leave();
void flip();

} // namespace QIMMicroprofile

class QIMMicroprofileScope
{
public:
    QIMMicroprofileScope(const char* group, const char* name) { QIMMicroprofile::enter(group, name); }
    ~QIMMicroprofileScope() { QIMMicroprofile::leave(); }
    QIMMicroprofileScope(const QIMMicroprofileScope&) = delete;
    QIMMicroprofileScope& operator=(const QIMMicroprofileScope&) = delete;
};
