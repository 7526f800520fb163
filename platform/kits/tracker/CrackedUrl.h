#pragma once
// A collector URL taken apart once, when the emitter is set up: scheme, host, optional port and path. Requests
// are built from to_string, so what is sent is exactly what was parsed.

#include <string>

class CrackedUrl
{
public:
    // "http://" or "https://" (any letter case), a host, optionally ":" and a port of 1 to 65535, optionally a path
    // starting with "/". Anything else throws std::invalid_argument naming the URL.
    explicit CrackedUrl(const std::string& url);

    bool get_is_https() const { return m_is_https; }
    const std::string& get_hostname() const { return m_hostname; }
    // 0 when the URL named none.
    unsigned int get_port() const { return m_port; }
    const std::string& get_path() const { return m_path; }

    // The scheme in lower case, the host, ":" and the port when one was given, and the path.
    std::string to_string() const;

private:
    bool m_is_https = false;
    std::string m_hostname;
    unsigned int m_port = 0;
    std::string m_path;
};
