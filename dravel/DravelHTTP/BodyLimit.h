#pragma once
// The one limit on bodies from outside that are kept whole in memory: answers read into text, the replies of the
// maker's endpoints, websocket events not read yet and a program's captured output. A broken or hostile peer
// cannot make the process hold more than this per body.

#include <cstddef>
#include <string>

inline constexpr size_t kMaxBodyInMemory = size_t{64} << 20;

// The text a request ends with when its body grows beyond the limit.
inline std::string bodyTooLargeText()
{
    return "response larger than " + std::to_string(kMaxBodyInMemory) + " bytes";
}
