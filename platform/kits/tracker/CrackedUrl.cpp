#include "platform/kits/tracker/CrackedUrl.h"

#include <cctype>
#include <stdexcept>

namespace {

bool starts_with_nocase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

[[noreturn]] void refuse(const std::string& url)
{
    throw std::invalid_argument("Not a collector URL: " + url);
}

} // namespace

CrackedUrl::CrackedUrl(const std::string& url)
{
    size_t at = 0;
    if (starts_with_nocase(url, "https://")) {
        m_is_https = true;
        at = 8;
    } else if (starts_with_nocase(url, "http://")) {
        at = 7;
    } else {
        refuse(url);
    }
    const size_t path_at = url.find('/', at);
    const std::string authority = url.substr(at, path_at == std::string::npos ? std::string::npos : path_at - at);
    m_path = path_at == std::string::npos ? std::string() : url.substr(path_at);
    const size_t colon = authority.rfind(':');
    m_hostname = authority.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5)
            refuse(url);
        unsigned long value = 0;
        for (const char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                refuse(url);
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535)
            refuse(url);
        m_port = static_cast<unsigned int>(value);
    }
    if (m_hostname.empty())
        refuse(url);
    // Blanks, control bytes and userinfo would change what libcurl makes of the text.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            refuse(url);
    if (m_hostname.find('@') != std::string::npos)
        refuse(url);
}

std::string CrackedUrl::to_string() const
{
    std::string text = m_is_https ? "https://" : "http://";
    text += m_hostname;
    if (m_port != 0)
        text += ":" + std::to_string(m_port);
    text += m_path;
    return text;
}
