#pragma once
// A script function for the window's web browsers, onNav, that records every call in the global table calls and
// answers with the global answer; and the recorded calls as text.

#include "platform/kits/Diluculum/LuaState.h"

#include <string>
#include <vector>

namespace DravelTest {

inline constexpr const char* kNavigationScript = R"(
calls = {}
function onNav(url, finished, content)
    calls[#calls + 1] = {url = url, finished = finished, content = content}
    return answer
end
)";

// The calls of onNav as "url finished" or "url finished content".
inline std::vector<std::string> navigationCalls(Diluculum::LuaState& lua)
{
    std::vector<std::string> out;
    const Diluculum::LuaValue calls = lua.getGlobal("calls");
    for (const auto& [key, entry] : calls.asTable()) {
        const auto& fields = entry.asTable();
        std::string line = fields.at("url").asString() + (fields.at("finished").asBoolean() ? " true" : " false");
        if (fields.count("content") != 0)
            line += " " + fields.at("content").asString();
        out.push_back(line);
    }
    return out;
}

} // namespace DravelTest
