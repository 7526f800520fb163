// Bytes from the peer of a websocket connection, on loopback TCP: the first byte chooses whether the peer
// accepts the upgrade properly and then sends the rest as frames, or sends the rest as its upgrade reply. The
// client's events must stay in shape: at most one Open and one Close, no Close before Open, and every Error
// payload of the form "Boost Beast error <text> from context <context>". The peer then closes, so the
// connection must end.

#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tTcp = asio::ip::tcp;

bool wellFormedError(const std::string& payload)
{
    const std::string prefix = "Boost Beast error ";
    if (payload.compare(0, prefix.size(), prefix) != 0)
        return false;
    static const std::array<std::string, 6> contexts = {"async_resolve", "async_connect", "async_handshake",
                                                        "async_read",    "async_write",   "close"};
    for (const std::string& context : contexts) {
        const std::string tail = " from context " + context;
        if (payload.size() >= prefix.size() + tail.size() &&
            payload.compare(payload.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

void servePeer(tTcp::socket& socket, const uint8_t* data, size_t size)
{
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(socket, buffer, request);
    const bool acceptProperly = size > 0 && (data[0] & 1) == 0;
    if (acceptProperly) {
        beast::websocket::stream<tTcp::socket&> ws(socket);
        ws.accept(request);
    }
    if (size > 1)
        asio::write(socket, asio::buffer(data + 1, size - 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static cWebsocketEventLoop loop;
    static asio::io_context io;
    static tTcp::acceptor acceptor(io, tTcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));

    auto connection = loop.createConnection("127.0.0.1", std::to_string(acceptor.local_endpoint().port()), "/");
    {
        tTcp::socket socket(io);
        acceptor.accept(socket);
        try {
            servePeer(socket, data, size);
        } catch (const std::exception&) {
            // The client gave up first.
        }
        boost::system::error_code ignored;
        socket.shutdown(tTcp::socket::shutdown_both, ignored);
    }

    int opens = 0;
    int closes = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended) {
        auto event = connection->pollEvent();
        if (!event) {
            if (std::chrono::steady_clock::now() > deadline)
                std::abort(); // the connection did not end after the peer closed
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        switch (event->fType) {
        case iWebsocket::cWebsocketEventType::Open:
            if (++opens > 1)
                std::abort();
            break;
        case iWebsocket::cWebsocketEventType::Close:
            if (++closes > 1 || opens == 0)
                std::abort();
            ended = true;
            break;
        case iWebsocket::cWebsocketEventType::Error:
            if (!wellFormedError(event->fPayload))
                std::abort();
            ended = opens == 0; // an open connection follows its Error with Close
            break;
        case iWebsocket::cWebsocketEventType::Message:
        case iWebsocket::cWebsocketEventType::MessageSent:
            if (opens == 0)
                std::abort();
            break;
        default:
            std::abort();
        }
    }
    return 0;
}
