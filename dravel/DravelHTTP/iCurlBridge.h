#pragma once
// A raw libcurl easy handle for scripts: options set by libcurl's names, header lines, a resource sent as the
// request body and one that receives the response, each optionally checked against a Base64 SHA-256 digest.
// Made by the HTTP global state's createCurlBridge; used by one thread at a time and performed once.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class iCurlBridge
{
public:
    virtual ~iCurlBridge() = default;
    virtual void addHeader(const std::string& line) = 0;
    // name: libcurl's option name without "CURLOPT_", any letter case. A text value needs a text option (the
    // exact name "COPYPOSTFIELDS" sets the body and its size), an integer value a plain long option; otherwise
    // std::runtime_error "Invalid type for curl option " + name, and libcurl's refusals as
    // "curl returned error " + libcurl's text. Options that would undo the transfer rules are refused with
    // std::runtime_error "curlSetOption: refused option " + name: protocols other than http and https, TLS checks
    // switched off or trust anchors replaced, and in the root helper copy every option that names a file or
    // socket. A refused name, type or value leaves the handle as it was.
    virtual void setOption(const std::string& name, const std::string& value) = 0;
    virtual void setOption(const std::string& name, long value) = 0;
    // Empty domain or path: none. Empty digest: no check.
    virtual void setSaveTarget(std::string domain, std::string path) = 0;
    virtual void setSaveHash(std::string hash) = 0;
    virtual void setSendSource(std::string domain, std::string path) = 0;
    virtual void setSendHash(std::string hash) = 0;
    // Runs the transfer; response receives the body whatever the status, and a save target receives it too once
    // its digest matched. Returns the HTTP status.
    virtual long perform(std::vector<char>& response) = 0;
};

// A bridge over the framework globals' HTTP global state; throws std::runtime_error when the globals have none
// ("No HTTP global state registered: HTTP is not available").
std::shared_ptr<iCurlBridge> createCurlBridge();

// The standard Base64 text (with "=" padding) of the SHA-256 digest of the bytes: 44 characters.
std::string sha256Base64(const void* data, size_t size);
