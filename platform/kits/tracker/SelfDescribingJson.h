#pragma once
// A JSON value together with the URI of the schema that describes it: the form of every event and context the
// tracker sends.

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

class SelfDescribingJson
{
public:
    SelfDescribingJson(std::string schema, nlohmann::json data) : m_schema(std::move(schema)), m_data(std::move(data))
    {}

    const std::string& get_schema() const { return m_schema; }
    const nlohmann::json& get_data() const { return m_data; }
    // {"schema": ..., "data": ...}
    nlohmann::json to_json() const { return nlohmann::json{{"schema", m_schema}, {"data", m_data}}; }

private:
    std::string m_schema;
    nlohmann::json m_data;
};
