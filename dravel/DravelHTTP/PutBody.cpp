#include "dravel/DravelHTTP/PutBody.h"

#include <nlohmann/json.hpp>

namespace {

void appendString(std::string& body, const std::string& text)
{
    body += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only a value that parses whole as an object passes raw: "{x" or "{} trailing" would break the body.
bool isJSONObject(const std::string& value)
{
    return !value.empty() && value.front() == '{' && nlohmann::json::accept(value);
}

} // namespace

std::string buildPutBody(const tHTTPFields& fields)
{
    std::string body = "{";
    for (const auto& [name, value] : fields) {
        if (body.size() > 1)
            body += ',';
        appendString(body, name);
        body += ':';
        if (value == "true" || value == "false" || isJSONObject(value))
            body += value;
        else
            appendString(body, value);
    }
    body += '}';
    return body;
}
