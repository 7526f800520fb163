#pragma once
// The messages between the embedded browser and its web-view helper program, on one stream socket: each message is
// a 4-byte little-endian payload length, then the payload: one type byte and the type's fields. The decoder checks
// every length against what it has received, so a cut, oversized or malformed message is an error, never a read
// past the buffer. Plain C++ without project dependencies: the helper program links it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace WebView {

enum class eMessage : uint8_t
{
    // parent to child
    kGoToURL = 1,            // text: the URL
    kGetContent = 2,         // id: the request
    kNavigationVerdict = 3,  // id: the navigation; flag: allowed
                             // child to parent
    kPlugId = 10,            // window: the GtkPlug's X window
    kNavigationRequest = 11, // id: the navigation held until its verdict; text: the URL
    kPageLoaded = 12,        // text: the URL
    kContentReply = 13,      // id: the request; flag: evaluated; text: the page text, or the error
};

struct cMessage
{
    eMessage type = eMessage::kGoToURL;
    uint32_t id = 0;
    uint64_t window = 0;
    bool flag = false;
    std::string text;

    bool operator==(const cMessage&) const = default;
};

// A page's text can be large; anything above this is a broken peer.
inline constexpr uint32_t kMaxPayload = 64u * 1024u * 1024u;

// Appends the framed message to out.
void encode(const cMessage& message, std::string& out);

// Reads one payload (without its length prefix); nullopt when the type is unknown or the fields do not fill the
// payload exactly.
std::optional<cMessage> decodePayload(const uint8_t* data, size_t size);

// Collects received bytes and hands out whole messages. Once an error is found the decoder stays failed.
class cDecoder
{
public:
    void append(const uint8_t* data, size_t size);
    // The next whole message, nullopt when more bytes are needed or the stream failed (see failed()).
    std::optional<cMessage> next();
    bool failed() const { return !fError.empty(); }
    const std::string& error() const { return fError; }
    // Bytes received and not yet handed out.
    size_t pending() const { return fBuffer.size() - fRead; }

private:
    std::vector<uint8_t> fBuffer;
    size_t fRead = 0;
    std::string fError;
};

// Blocking write of a whole frame on fd (EINTR retried, SIGPIPE not raised); false when the peer is gone.
bool writeFrame(int fd, const std::string& frame);

} // namespace WebView
