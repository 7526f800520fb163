#include "dravel/DravelHTTP/cCurlBridge.h"

#include "dravel/DravelHTTP/BodyLimit.h"
#include "dravel/globals/api/DravelGlobalsServices.h"
#include "dravel/lua/iDravelGlobals.h"
#include "platform/common/LogUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include <juce_cryptography/juce_cryptography.h>

namespace {

// What the write function of one transfer appends to, and where it stops.
struct cResponseSink
{
    std::vector<char>* fResponse;
    uint64_t fLimit;
    bool fTooLarge = false;
};

size_t appendResponse(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<cResponseSink*>(user);
    const size_t bytes = size * count;
    if (sink->fResponse->size() + bytes > sink->fLimit) {
        sink->fTooLarge = true;
        return 0;
    }
    sink->fResponse->insert(sink->fResponse->end(), data, data + bytes);
    return bytes;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool isOneOf(CURLoption id, std::initializer_list<CURLoption> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A protocol list naming nothing but http and https ("http,https" in any letter case).
bool onlyHttpProtocols(const std::string& list)
{
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string_view name(list.data() + start, end - start);
        if (!equalsNoCase(name, "http") && !equalsNoCase(name, "https"))
            return false;
        if (end == list.size())
            return true;
        start = end + 1;
    }
}

// A SOCKS proxy given as a path on this machine ("socks5h://localhost/run/x.sock") is a Unix socket.
bool namesProxySocket(const std::string& proxy)
{
    const size_t scheme = proxy.find("://");
    if (scheme == std::string::npos || !equalsNoCase(std::string_view(proxy).substr(0, 5), "socks"))
        return false;
    const size_t path = proxy.find('/', scheme + 3);
    return path != std::string::npos && path + 1 < proxy.size();
}

// Text options that would undo the transfer rules: protocols beyond HTTP(S), and trust anchors of the script's
// choosing, which verify whatever server it likes. In the root helper copy libcurl would read and write as root
// any file or socket an option names (cookie jars, HSTS and Alt-Svc caches, keys, an OpenSSL engine, which may
// be a shared library's path).
bool refusedText(CURLoption id, const std::string& value, bool rootCopy)
{
    if (isOneOf(id, {CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR}))
        return !onlyHttpProtocols(value);
    if (isOneOf(id, {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}))
        return true;
    if (!rootCopy)
        return false;
    if (isOneOf(id, {CURLOPT_PROXY, CURLOPT_PRE_PROXY}))
        return namesProxySocket(value);
    return isOneOf(id, {CURLOPT_ABSTRACT_UNIX_SOCKET,
                        CURLOPT_ALTSVC,
                        CURLOPT_COOKIEFILE,
                        CURLOPT_COOKIEJAR,
                        CURLOPT_CRLFILE,
                        CURLOPT_EGDSOCKET,
                        CURLOPT_HSTS,
                        CURLOPT_ISSUERCERT,
                        CURLOPT_NETRC_FILE,
                        CURLOPT_PINNEDPUBLICKEY,
                        CURLOPT_PROXY_CRLFILE,
                        CURLOPT_PROXY_ISSUERCERT,
                        CURLOPT_PROXY_PINNEDPUBLICKEY,
                        CURLOPT_PROXY_SSLCERT,
                        CURLOPT_PROXY_SSLKEY,
                        CURLOPT_RANDOM_FILE,
                        CURLOPT_SSH_KNOWNHOSTS,
                        CURLOPT_SSH_PRIVATE_KEYFILE,
                        CURLOPT_SSH_PUBLIC_KEYFILE,
                        CURLOPT_SSLCERT,
                        CURLOPT_SSLENGINE,
                        CURLOPT_SSLKEY,
                        CURLOPT_UNIX_SOCKET_PATH});
}

// Integer options that would undo them: protocol masks beyond HTTP(S), and TLS checks switched off or weakened.
bool refusedInteger(CURLoption id, long value)
{
    if (isOneOf(id, {CURLOPT_PROTOCOLS, CURLOPT_REDIR_PROTOCOLS}))
        return (value & ~static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) != 0;
    if (isOneOf(id, {CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST, CURLOPT_PROXY_SSL_VERIFYPEER,
                     CURLOPT_PROXY_SSL_VERIFYHOST, CURLOPT_DOH_SSL_VERIFYPEER, CURLOPT_DOH_SSL_VERIFYHOST}))
        return value == 0;
    if (id == CURLOPT_PROXY_SSL_OPTIONS)
        return (value & (CURLSSLOPT_ALLOW_BEAST | CURLSSLOPT_NO_REVOKE | CURLSSLOPT_REVOKE_BEST_EFFORT)) != 0;
    return false;
}

// Options whose effect curl_easy_reset keeps: the cookie engine and its file list, the HSTS and Alt-Svc caches
// (and their file lists, which reset drops without freeing), a loaded engine, the share. A handle that took one
// is closed rather than lent to the next user.
bool outlivesReset(CURLoption id)
{
    return isOneOf(id, {CURLOPT_ALTSVC, CURLOPT_COOKIEFILE, CURLOPT_COOKIEJAR, CURLOPT_COOKIELIST, CURLOPT_HSTS,
                        CURLOPT_HSTS_CTRL, CURLOPT_SHARE, CURLOPT_SSLENGINE, CURLOPT_SSLENGINE_DEFAULT});
}

} // namespace

std::string sha256Base64(const void* data, size_t size)
{
    const juce::MemoryBlock digest = juce::SHA256(data, size).getRawData();
    return juce::Base64::toBase64(digest.getData(), digest.getSize()).toStdString();
}

std::shared_ptr<iCurlBridge> createCurlBridge()
{
    const std::shared_ptr<iDravelHTTPGlobalState> state = getDravelGlobals()->getHTTPGlobalState();
    if (!state)
        QIM_THROW(std::runtime_error("No HTTP global state registered: HTTP is not available"));
    return state->createCurlBridge();
}

cCurlBridge::cCurlBridge(std::shared_ptr<iDravelHTTPGlobalState> globalState, bool rootCopy)
    : fGlobalState(std::move(globalState)), fRootCopy(rootCopy)
{
    fCurl = fGlobalState->acquireEasyHandle();
}

cCurlBridge::~cCurlBridge()
{
    curl_slist_free_all(fHeaders);
    if (fHandleKeepsState) {
        curl_easy_cleanup(fCurl);
        return;
    }
    curl_easy_reset(fCurl);
    fGlobalState->releaseEasyHandle(fCurl);
}

void cCurlBridge::addHeader(const std::string& line)
{
    fHeaders = curl_slist_append(fHeaders, line.c_str());
}

const curl_easyoption* cCurlBridge::findOption(const std::string& name) const
{
    const curl_easyoption* option = curl_easy_option_by_name(name.c_str());
    if (!option)
        check(CURLE_UNKNOWN_OPTION);
    return option;
}

void cCurlBridge::check(CURLcode result) const
{
    if (result != CURLE_OK)
        QIM_THROW(std::runtime_error(std::string("curl returned error ") + curl_easy_strerror(result)));
}

void cCurlBridge::refuse(const std::string& name) const
{
    QIM_THROW(std::runtime_error("curlSetOption: refused option " + name));
}

void cCurlBridge::setOption(const std::string& name, const std::string& value)
{
    const curl_easyoption* option = findOption(name);
    if (refusedText(option->id, value, fRootCopy))
        refuse(name);
    fHandleKeepsState = fHandleKeepsState || outlivesReset(option->id);
    if (name == "COPYPOSTFIELDS") {
        // libcurl copies that many bytes, so the body may hold any bytes, NUL too.
        check(curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(value.size())));
        check(curl_easy_setopt(fCurl, CURLOPT_COPYPOSTFIELDS, value.data()));
        return;
    }
    if (option->type != CURLOT_STRING)
        QIM_THROW(std::runtime_error("Invalid type for curl option " + name));
    check(curl_easy_setopt(fCurl, option->id, value.c_str()));
}

void cCurlBridge::setOption(const std::string& name, long value)
{
    const curl_easyoption* option = findOption(name);
    if (option->type != CURLOT_LONG)
        QIM_THROW(std::runtime_error("Invalid type for curl option " + name));
    if (refusedInteger(option->id, value))
        refuse(name);
    fHandleKeepsState = fHandleKeepsState || outlivesReset(option->id);
    if (name == "VERBOSE")
        value = (value != 0 || gLogUtilsTraceVerbose) ? 1L : 0L;
    check(curl_easy_setopt(fCurl, option->id, value));
}

void cCurlBridge::setSaveTarget(std::string domain, std::string path)
{
    fSaveDomain = std::move(domain);
    fSavePath = std::move(path);
}

void cCurlBridge::setSaveHash(std::string hash)
{
    fSaveHash = std::move(hash);
}

void cCurlBridge::setSendSource(std::string domain, std::string path)
{
    fSendDomain = std::move(domain);
    fSendPath = std::move(path);
}

void cCurlBridge::setSendHash(std::string hash)
{
    fSendHash = std::move(hash);
}

long cCurlBridge::perform(std::vector<char>& response)
{
    response.clear();
    // The body is read and checked before any option points at this call's buffers: a throw leaves none behind.
    const bool sending = !fSendDomain.empty() && !fSendPath.empty();
    std::vector<uint8_t> body;
    if (sending) {
        getDravelGlobals()->getRawResource(fSendDomain.c_str(), fSendPath.c_str(), false, body, false);
        if (!fSendHash.empty() && sha256Base64(body.data(), body.size()) != fSendHash)
            throw std::runtime_error("fSendHash does not match actual hash");
    }

    const bool saving = !fSaveDomain.empty() && !fSavePath.empty();
    cResponseSink sink{&response, saving ? fSaveSizeLimit : kMaxBodyInMemory};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(fCurl, CURLOPT_HTTPHEADER, fHeaders);
    curl_easy_setopt(fCurl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(fCurl, CURLOPT_WRITEFUNCTION, &appendResponse);
    // A declared length beyond the limit ends the transfer before any byte; the sink catches the others.
    curl_easy_setopt(fCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.fLimit));
    if (sending) {
        // libcurl reads a null body as "no body"; an empty resource is an empty POST.
        static const char kEmpty[] = "";
        curl_easy_setopt(fCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, body.empty() ? kEmpty : reinterpret_cast<const char*>(body.data()));
    }

    const CURLcode result = curl_easy_perform(fCurl);
    curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(fCurl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (sending)
        curl_easy_setopt(fCurl, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
    if ((sink.fTooLarge || result == CURLE_FILESIZE_EXCEEDED) && saving)
        throw std::runtime_error("curlPerform: response too large to save");
    if (sink.fTooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw std::runtime_error(bodyTooLargeText());
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_perform error code: ") + curl_easy_strerror(result) +
                                 " with message " + errorBuffer);
    long status = 0;
    curl_easy_getinfo(fCurl, CURLINFO_RESPONSE_CODE, &status);

    if (saving) {
        if (!fSaveHash.empty() && sha256Base64(response.data(), response.size()) != fSaveHash)
            throw std::runtime_error("hash mismatch on downloaded file");
        getDravelGlobals()->saveRawResource(fSaveDomain.c_str(), fSavePath.c_str(), false, response.data(),
                                            static_cast<uint32_t>(response.size()), false);
    }
    return status;
}
