#pragma once
// The slot of a factory or a hook: a function registered at start-up that makes a service (or is told
// something) on demand. Registered.h says what a slot answers when nothing is registered.

#include "platform/kits/registered/Registered.h"

#include <type_traits>
#include <utility>

namespace QIM {

// tFunction: a std::function or a function pointer (or a record that converts to bool and can be called).
template <typename tFunction> class cRegisteredFactory : public cRegisteredSlot<tFunction>
{
public:
    using cRegisteredSlot<tFunction>::cRegisteredSlot;

    // Calls what is registered (or the default) outside the slot's lock; with nothing registered, an empty result
    // (nothing at all for a hook).
    template <typename... tArgs> auto call(tArgs&&... args)
    {
        tFunction function = this->get();
        using tResult = decltype(function(std::forward<tArgs>(args)...));
        if constexpr (std::is_void_v<tResult>) {
            if (function)
                function(std::forward<tArgs>(args)...);
        } else {
            return function ? function(std::forward<tArgs>(args)...) : tResult();
        }
    }
};

// A hook is a factory whose calls return nothing.
template <typename tFunction> using cRegisteredHook = cRegisteredFactory<tFunction>;

} // namespace QIM
