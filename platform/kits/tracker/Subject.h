#pragma once
// What the tracker adds to every event about the user and the machine; each field is sent only once set.

#include <string>

#include <nlohmann/json.hpp>

class Subject
{
public:
    void set_user_id(const std::string& user_id);
    void set_screen_resolution(int width, int height);
    void set_timezone(const std::string& timezone);

    // The fields set so far, as members of an event: "uid", "res" ("<width>x<height>"), "tz".
    nlohmann::json get_map() const { return m_fields; }

private:
    nlohmann::json m_fields = nlohmann::json::object();
};
