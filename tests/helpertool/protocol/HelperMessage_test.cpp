// The helper tool's message format: round trips, every cut of a frame, oversized and malformed frames, and the
// frame reader on a real socket.

#include "helpertool/protocol/HelperMessage.h"

#include "helpertool/protocol/HelperFrameIO.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace HelperProtocol;

namespace {

// Builds the 32-bit integer the frame layout uses, lowest byte first, without calling the encoder,
// so tests that use it pin the byte order on their own. For example, 0x01020304 becomes the bytes
// 04 03 02 01.
std::string u32(uint32_t value)
{
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

// Lays out one dictionary entry by hand: key length, key, one type byte, value length, value.
// Nothing is validated, so a test can pass a bad type or broken text. entry("request", 1,
// "getVersion") gives 4 + 7 + 1 + 4 + 10 = 26 bytes.
std::string entry(const std::string& key, uint8_t type, const std::string& value)
{
    return u32(static_cast<uint32_t>(key.size())) + key + std::string(1, static_cast<char>(type)) +
           u32(static_cast<uint32_t>(value.size())) + value;
}

// A heap block of exactly the given bytes, so that a read past its end is an AddressSanitizer report.
std::unique_ptr<uint8_t[]> exactCopy(const std::string& bytes)
{
    // An empty input still gives a valid zero-length block, so cut 0 and the empty body go through
    // the same path. When called inside an argument list, the temporary block lives until the
    // whole expression ends, which covers the decode call.
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Takes a body without its length field and drops the decoded message, for cases where the status
// is all that matters.
eDecodeStatus decodeBodyOf(const std::string& body)
{
    cMessage out;
    return decodeBody(exactCopy(body).get(), body.size(), out);
}

// The length counts characters, not bytes, so the result can be up to four times as long.
std::string randomUtf8(std::mt19937& random, size_t length)
{
    // The samples sit on both sides of the points where the encoded length changes: 0x7F is the
    // last one-byte character, 0x7FF the last of two, 0x800 the first of three, 0x10000 the first
    // of four, and 0x10FFFF the highest code point.
    static const char32_t kSamples[] = {U'a',  U'Z',  U' ',   U'"',   0x7F,    0xE9,
                                        0x7FF, 0x800, 0x20AC, 0xFFFD, 0x10000, 0x10FFFF};
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const char32_t c = kSamples[random() % std::size(kSamples)];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // The shift binds tighter than the mask and the OR. For 0x20AC the three bytes come
            // out as E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

cMessage sampleRequest()
{
    cMessage message{{"request", "startTDHelper"}, {"appPath", "/opt/QIM Tandrel.app"}, {"commandLine", "a b"}};
    // The explicit length 2 is needed because a plain literal would end at the leading NUL. The
    // value is also not valid UTF-8, so it must travel as bytes.
    message.set("blob", eValueType::kBytes, std::string("\0\xFF", 2));
    return message;
}

} // namespace

TEST(HelperMessage, RandomDictionariesRoundTrip)
{
    // The fixed seed repeats the same sequence on each run, so a round number in a failure message
    // is enough to reproduce it.
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        cMessage message;
        // Zero is possible, so empty messages take part in the round trip too.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            // Keys may repeat: set replaces, so the message stays a dictionary.
            const std::string key = randomUtf8(random, random() % 6);
            if (random() % 3 == 0) {
                std::string bytes(random() % 40, '\0');
                for (char& c : bytes)
                    c = static_cast<char>(random());
                message.set(key, eValueType::kBytes, bytes);
            } else {
                message.setString(key, randomUtf8(random, random() % 40));
            }
        }
        std::string frame;
        ASSERT_TRUE(encodeFrame(message, frame));
        // The block ends exactly where the frame does, so a decoder overrun shows up even when the
        // decoded result is right.
        const auto data = exactCopy(frame);
        cMessage decoded;
        size_t consumed = 0;
        ASSERT_EQ(decodeFrame(data.get(), frame.size(), decoded, consumed), eDecodeStatus::kOk) << round;
        EXPECT_EQ(consumed, frame.size());
        EXPECT_EQ(decoded, message) << round;
    }
}

// The two loops tell apart two statuses. A frame shorter than its length field promises is
// kIncomplete, as more bytes may still come. A frame that has all its promised bytes but whose
// entries need more is kTruncated.
TEST(HelperMessage, EveryCutOfAFrameIsAnErrorWithoutReadingPastIt)
{
    std::string frame;
    ASSERT_TRUE(encodeFrame(sampleRequest(), frame));
    const std::string body = frame.substr(kLengthFieldSize);
    for (size_t cut = 0; cut < frame.size(); ++cut) {
        const std::string part = frame.substr(0, cut);
        cMessage out;
        // Starts at a nonzero value so that the check below proves decodeFrame itself resets it to
        // 0.
        size_t consumed = 7;
        EXPECT_EQ(decodeFrame(exactCopy(part).get(), part.size(), out, consumed), eDecodeStatus::kIncomplete) << cut;
        EXPECT_EQ(consumed, 0u);
        EXPECT_TRUE(out.entries().empty());
    }
    // A cut body with a length field that matches the cut: the entries run past it.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        const std::string part = u32(static_cast<uint32_t>(cut)) + body.substr(0, cut);
        cMessage out;
        size_t consumed = 0;
        EXPECT_EQ(decodeFrame(exactCopy(part).get(), part.size(), out, consumed), eDecodeStatus::kTruncated) << cut;
    }
}

TEST(HelperMessage, FrameLengthLimit)
{
    // The declared length alone decides: nothing of the body needs to be there.
    const std::string header = u32(kMaxFrameBody + 1);
    cMessage out;
    size_t consumed = 0;
    EXPECT_EQ(decodeFrame(exactCopy(header).get(), header.size(), out, consumed), eDecodeStatus::kOversized);
    const std::string huge = u32(0xFFFFFFFFu);
    EXPECT_EQ(decodeFrame(exactCopy(huge).get(), huge.size(), out, consumed), eDecodeStatus::kOversized);

    // One entry whose value fills the body up to the limit exactly, and one byte more.
    const size_t fill = kMaxFrameBody - 4 - (4 + 1 + 1 + 4);
    cMessage atLimit;
    atLimit.setString("k", std::string(fill, 'x'));
    std::string frame;
    ASSERT_TRUE(encodeFrame(atLimit, frame));
    // Confirms the arithmetic above: if the layout changes, this fails before the limit checks can
    // mislead.
    EXPECT_EQ(frame.size(), kLengthFieldSize + kMaxFrameBody);
    ASSERT_EQ(decodeFrame(exactCopy(frame).get(), frame.size(), out, consumed), eDecodeStatus::kOk);
    EXPECT_EQ(out, atLimit);

    cMessage over;
    over.setString("k", std::string(fill + 1, 'x'));
    std::string untouched = "kept";
    // One byte over the limit must fail and leave the caller's string as it was, with no partial
    // frame in it.
    EXPECT_FALSE(encodeFrame(over, untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(HelperMessage, MalformedBodies)
{
    const std::string ok = entry("request", 1, "getVersion");
    // Each body breaks one rule, so the expected status has a single cause. The bad key, for
    // instance, is paired with a bytes value, which is not checked as text.
    const struct
    {
        const char* name;
        std::string body;
        eDecodeStatus expected;
    } kCases[] = {
        {"empty dictionary", u32(0), eDecodeStatus::kOk},
        {"no count", "", eDecodeStatus::kTruncated},
        {"count larger than the body can hold", u32(2) + ok, eDecodeStatus::kTruncated},
        {"huge count", u32(0xFFFFFFFFu) + ok, eDecodeStatus::kTruncated},
        {"key length past the end", u32(1) + u32(1000) + "request" + std::string(1, 1) + u32(0),
         eDecodeStatus::kTruncated},
        {"value length past the end", u32(1) + u32(1) + "r" + std::string(1, 1) + u32(1000) + "abcd",
         eDecodeStatus::kTruncated},
        {"type 0", u32(1) + entry("request", 0, "x"), eDecodeStatus::kBadType},
        {"type 3", u32(1) + entry("request", 3, "x"), eDecodeStatus::kBadType},
        {"bytes value", u32(1) + entry("request", 2, "\xFF"), eDecodeStatus::kOk},
        {"string value not UTF-8", u32(1) + entry("request", 1, "\xFF"), eDecodeStatus::kBadText},
        {"key not UTF-8", u32(1) + entry("\xC0\xAF", 2, "x"), eDecodeStatus::kBadText},
        {"duplicate key", u32(2) + ok + entry("request", 1, "other"), eDecodeStatus::kDuplicateKey},
        {"bytes after the last entry", u32(1) + ok + "z", eDecodeStatus::kTrailingBytes},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(decodeBodyOf(c.body), c.expected) << c.name << ": " << describe(decodeBodyOf(c.body));

    // A failed decode leaves nothing behind in the output.
    cMessage out{{"stale", "value"}};
    const std::string bad = u32(1) + entry("request", 9, "x");
    EXPECT_EQ(decodeBody(exactCopy(bad).get(), bad.size(), out), eDecodeStatus::kBadType);
    EXPECT_TRUE(out.entries().empty());
}

TEST(HelperMessage, EncoderRefusesTextTheDecoderWouldRefuse)
{
    const struct
    {
        const char* name;
        cMessage message;
        eDecodeStatus expected;
    } kCases[] = {
        {"string value", {{"appPath", "/opt/\xFF"}}, eDecodeStatus::kBadText},
        {"key", {{"\xC0\xAF", "x"}}, eDecodeStatus::kBadText},
        {"text", {{"appPath", "/opt/\xC3\xA9"}}, eDecodeStatus::kOk},
    };
    for (const auto& c : kCases) {
        // checkMessage gives the reason while encodeFrame gives just true or false, and the two
        // must agree: a frame is produced exactly when the check returns kOk.
        EXPECT_EQ(checkMessage(c.message), c.expected) << c.name;
        std::string frame = "kept";
        EXPECT_EQ(encodeFrame(c.message, frame), c.expected == eDecodeStatus::kOk) << c.name;
    }
    // The same bytes as an opaque value are fine.
    cMessage bytes;
    bytes.set("appPath", eValueType::kBytes, "/opt/\xFF");
    EXPECT_EQ(checkMessage(bytes), eDecodeStatus::kOk);
}

TEST(HelperMessage, Utf8Validation)
{
    const struct
    {
        std::string text;
        bool valid;
    } kCases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true}, // é € and a four-byte character
        {"\xF4\x8F\xBF\xBF", true},                     // U+10FFFF
        {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
        {"\xC0\x80", false},                            // overlong NUL
        {"\xE0\x80\xAF", false},                        // overlong "/"
        {"\xED\xA0\x80", false},                        // surrogate
        {"\xE2\x82", false},                            // cut sequence at the end
        {"\x80", false},                                // lone continuation byte
        {"\xF8\x88\x80\x80\x80", false},                // five-byte form
    };
    for (const auto& c : kCases)
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// Gives each test a connected socket pair: fds[0] is the writing end and fds[1] the reading end.
// Writes and reads run on one thread, so what a test sends before reading must fit in the socket
// buffer.
class HelperFrameIO : public testing::Test
{
protected:
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    HelperFrameIO() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~HelperFrameIO() override
    {
        for (int fd : fds) {
            if (fd >= 0)
                close(fd);
        }
    }
    // Bypasses writeFrame so that a test can send bytes the encoder would refuse.
    void sendRaw(const std::string& bytes)
    {
        ASSERT_EQ(write(fds[0], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeWriter()
    {
        close(fds[0]);
        // Marks the descriptor as closed so the destructor skips it. Closing it twice could hit an
        // unrelated descriptor that had been given the same number.
        fds[0] = -1;
    }

    int fds[2] = {-1, -1};
};

TEST_F(HelperFrameIO, FramesInTurnThenClose)
{
    const cMessage first{{"request", "getVersion"}};
    ASSERT_EQ(writeFrame(fds[0], first), 0);
    ASSERT_EQ(writeFrame(fds[0], sampleRequest()), 0);
    // Both frames are already queued, so the first read must stop at its own frame's end and leave
    // the second intact. The end of the stream then falls between frames, which reads as kClosed,
    // not kInterrupted.
    closeWriter();
    cMessage out;
    EXPECT_EQ(readFrame(fds[1], out).status, eReadStatus::kOk);
    EXPECT_EQ(out, first);
    EXPECT_EQ(readFrame(fds[1], out).status, eReadStatus::kOk);
    EXPECT_EQ(out, sampleRequest());
    EXPECT_EQ(readFrame(fds[1], out).status, eReadStatus::kClosed);
}

TEST_F(HelperFrameIO, StreamEndingInsideAFrameIsInterrupted)
{
    std::string frame;
    ASSERT_TRUE(encodeFrame(sampleRequest(), frame));
    // The cuts fall inside the length field, right after it, inside the body, and one byte before
    // the end.
    for (size_t cut : {size_t(1), size_t(3), kLengthFieldSize, kLengthFieldSize + 5, frame.size() - 1}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(write(pair[0], frame.data(), cut), ssize_t(cut));
        // Closing the writer is what ends the stream, so each cut needs a socket pair of its own.
        close(pair[0]);
        cMessage out;
        EXPECT_EQ(readFrame(pair[1], out).status, eReadStatus::kInterrupted) << cut;
        close(pair[1]);
    }
}

TEST_F(HelperFrameIO, OversizedLengthIsRefusedBeforeItsBody)
{
    // The writer stays open: a reader that waited for the body would block here.
    sendRaw(u32(kMaxFrameBody + 1));
    cMessage out;
    const cReadResult result = readFrame(fds[1], out);
    EXPECT_EQ(result.status, eReadStatus::kMalformed);
    // The status says the frame was bad, and the decode field carries the decoder's reason.
    EXPECT_EQ(result.decode, eDecodeStatus::kOversized);
}

TEST_F(HelperFrameIO, MalformedFrameSaysWhy)
{
    const std::string body = u32(1) + entry("request", 7, "x");
    // The length field is correct, so the whole body arrives and the unknown type 7 is the one
    // thing wrong.
    sendRaw(u32(static_cast<uint32_t>(body.size())) + body);
    cMessage out;
    const cReadResult result = readFrame(fds[1], out);
    EXPECT_EQ(result.status, eReadStatus::kMalformed);
    EXPECT_EQ(result.decode, eDecodeStatus::kBadType);
}

TEST_F(HelperFrameIO, WritingToAClosedPeerFailsWithoutSignal)
{
    close(fds[1]);
    fds[1] = -1;
    // writeFrame returns the error number, with 0 for success. Getting EPIPE back also shows that
    // SIGPIPE did not end the test process.
    EXPECT_EQ(writeFrame(fds[0], sampleRequest()), EPIPE);
    cMessage tooBig;
    // The value alone takes up the whole body limit, so the count, key and length fields push it
    // over.
    tooBig.setString("k", std::string(kMaxFrameBody, 'x'));
    EXPECT_EQ(writeFrame(fds[0], tooBig), EMSGSIZE);
    // The peer is still closed here, yet the results are EMSGSIZE and EINVAL instead of EPIPE, so
    // a message that cannot be encoded is refused before the socket is written to.
    EXPECT_EQ(writeFrame(fds[0], cMessage{{"request", "\xFF"}}), EINVAL);
}
