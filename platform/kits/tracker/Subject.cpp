/*
 * Collects the fields in one JSON object under fixed keys; setting a field again replaces its
 * value.
 */
#include "platform/kits/tracker/Subject.h"

void Subject::set_user_id(const std::string& user_id)
{
    m_fields["uid"] = user_id;
}

void Subject::set_screen_resolution(int width, int height)
{
    m_fields["res"] = std::to_string(width) + "x" + std::to_string(height);
}

void Subject::set_timezone(const std::string& timezone)
{
    m_fields["tz"] = timezone;
}
