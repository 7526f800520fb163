// The JSON body of a PUT is built from fields a script passes: whatever the names and values, the body parses
// as a JSON object whose members are the fields, in order, each value a string, a boolean ("true", "false") or the
// object the value spelt.

#include "dravel/DravelHTTP/PutBody.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The text as a JSON string holds it: bytes that are not UTF-8 become U+FFFD.
std::string asJSONText(const std::string& text)
{
    return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

json expectedValue(const std::string& value)
{
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    if (!value.empty() && value.front() == '{' && json::accept(value))
        return json::parse(value);
    return asJSONText(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Names and values alternate, separated by NUL bytes.
    tHTTPFields fields;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    std::string pending;
    bool haveName = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\0')
            continue;
        std::string part = text.substr(start, i - start);
        start = i + 1;
        if (haveName)
            fields.emplace_back(pending, part);
        else
            pending = part;
        haveName = !haveName;
    }

    const std::string body = buildPutBody(fields);
    if (!json::accept(body) || body.front() != '{')
        std::abort();
    // Member by member, since a JSON object keeps one value per name while the fields may repeat a name.
    for (const auto& [name, value] : fields) {
        const json one = json::parse(buildPutBody({{name, value}}));
        if (!one.is_object() || one.size() != 1 || one.begin().key() != asJSONText(name) ||
            one.begin().value() != expectedValue(value))
            std::abort();
    }
    if (fields.empty() && body != "{}")
        std::abort();
    return 0;
}
