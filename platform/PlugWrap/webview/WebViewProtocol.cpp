/*
 * Turns messages into frames of a 4-byte little-endian length and a payload, and back again.
 * encode and decodePayload both follow layoutOf, so the two directions agree on the fields of each
 * type. Received bytes of any split go into cDecoder through append, and next is called until it
 * returns nothing. A bad frame leaves its text in fError and is not skipped, since the stream has
 * no mark to resume at.
 */
#include "platform/PlugWrap/webview/WebViewProtocol.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace WebView {

namespace {

// Lowest byte first whatever the machine's order: 258 becomes 02 01 00 00.
void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads from the last byte down, so 02 01 00 00 gives 0, 0, 1 and then 256 + 2 = 258. At most 8
// bytes fit.
uint64_t getLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Which fields a type carries, in payload order after the type byte: id, window, flag, then text to the end.
struct cLayout
{
    bool id = false;
    bool window = false;
    bool flag = false;
    bool text = false;
};

// A new message type needs a case here, or decodePayload rejects it as unknown.
std::optional<cLayout> layoutOf(uint8_t type)
{
    switch (static_cast<eMessage>(type)) {
    case eMessage::kGoToURL:
    case eMessage::kPageLoaded:
        return cLayout{false, false, false, true};
    case eMessage::kGetContent:
        return cLayout{true, false, false, false};
    case eMessage::kNavigationVerdict:
        return cLayout{true, false, true, false};
    case eMessage::kPlugId:
        return cLayout{false, true, false, false};
    case eMessage::kNavigationRequest:
        return cLayout{true, false, false, true};
    case eMessage::kContentReply:
        return cLayout{true, false, true, true};
    }
    return std::nullopt;
}

} // namespace

// Appends to out, so several frames can be collected in one string. A kGetContent has a payload of
// 5 bytes, type and id, and makes a frame of 9.
void encode(const cMessage& message, std::string& out)
{
    const auto layout = layoutOf(static_cast<uint8_t>(message.type));
    std::string payload(1, static_cast<char>(message.type));
    if (layout->id)
        putU32(payload, message.id);
    if (layout->window)
        putU64(payload, message.window);
    if (layout->flag)
        payload.push_back(message.flag ? 1 : 0);
    if (layout->text)
        payload += message.text;
    putU32(out, static_cast<uint32_t>(payload.size()));
    out += payload;
}

std::optional<cMessage> decodePayload(const uint8_t* data, size_t size)
{
    if (size < 1)
        return std::nullopt;
    const auto layout = layoutOf(data[0]);
    if (!layout)
        return std::nullopt;
    cMessage m;
    m.type = static_cast<eMessage>(data[0]);
    // at never exceeds size, so the unsigned size - at in the checks below cannot wrap.
    size_t at = 1;
    if (layout->id) {
        if (size - at < 4)
            return std::nullopt;
        m.id = static_cast<uint32_t>(getLE(data + at, 4));
        at += 4;
    }
    if (layout->window) {
        if (size - at < 8)
            return std::nullopt;
        m.window = getLE(data + at, 8);
        at += 8;
    }
    if (layout->flag) {
        if (size - at < 1 || data[at] > 1)
            return std::nullopt;
        m.flag = data[at] == 1;
        at += 1;
    }
    if (layout->text) {
        m.text.assign(reinterpret_cast<const char*>(data + at), size - at);
        at = size;
    }
    // Without a text field to take the rest, surplus bytes make the message malformed.
    if (at != size)
        return std::nullopt;
    return m;
}

void cDecoder::append(const uint8_t* data, size_t size)
{
    if (failed())
        return;
    // Drop what was handed out before the buffer grows.
    if (fRead > 0 && fRead == fBuffer.size()) {
        fBuffer.clear();
        fRead = 0;
    } else if (fRead > 65536 && fRead * 2 > fBuffer.size()) {
        // Erasing moves the unread rest, so it waits until the read part is the larger one: with
        // 100000 of 150000 bytes read, 50000 are moved.
        fBuffer.erase(fBuffer.begin(), fBuffer.begin() + static_cast<std::ptrdiff_t>(fRead));
        fRead = 0;
    }
    fBuffer.insert(fBuffer.end(), data, data + size);
}

std::optional<cMessage> cDecoder::next()
{
    if (failed() || pending() < 4)
        return std::nullopt;
    const uint8_t* head = fBuffer.data() + fRead;
    const uint32_t length = static_cast<uint32_t>(getLE(head, 4));
    // Checked before waiting for the payload, so an oversized length fails at once instead of
    // letting the buffer grow towards it.
    if (length == 0 || length > kMaxPayload) {
        fError = "web view message of " + std::to_string(length) + " bytes";
        return std::nullopt;
    }
    // fRead has not moved, so the next call reads the same length again once more bytes have
    // arrived.
    if (pending() - 4 < length)
        return std::nullopt;
    auto message = decodePayload(head + 4, length);
    if (!message) {
        fError = "malformed web view message of type " + std::to_string(head[4]);
        return std::nullopt;
    }
    fRead += 4 + static_cast<size_t>(length);
    return message;
}

bool writeFrame(int fd, const std::string& frame)
{
    size_t done = 0;
    while (done < frame.size()) {
        // send may take only part of the frame, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Part of the frame may already have been sent by then.
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace WebView
