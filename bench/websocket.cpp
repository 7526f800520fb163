// Echo round trips of 64-byte messages through the websocket client (send, then poll until the echo comes)
// against Beast's synchronous websocket client (write, then read) on the same loopback echo server in the same
// run: the cost of the event loop, the queues and the caller's polling.

#include "bench/BenchSize.h"
#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tTcp = asio::ip::tcp;

// Echoes every message of every connection, one thread per connection, until the process ends.
class cEchoServer
{
public:
    cEchoServer() : fAcceptor(fIo, tTcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        std::thread([this] {
            for (;;) {
                tTcp::socket socket(fIo);
                fAcceptor.accept(socket);
                std::thread([s = std::move(socket)]() mutable {
                    try {
                        beast::websocket::stream<tTcp::socket> ws(std::move(s));
                        ws.accept();
                        beast::flat_buffer buffer;
                        for (;;) {
                            ws.read(buffer);
                            ws.text(ws.got_text());
                            ws.write(buffer.data());
                            buffer.consume(buffer.size());
                        }
                    } catch (const std::exception&) {
                    }
                }).detach();
            }
        }).detach();
    }
    std::string port() { return std::to_string(fAcceptor.local_endpoint().port()); }

private:
    asio::io_context fIo;
    tTcp::acceptor fAcceptor;
};

cEchoServer& server()
{
    static cEchoServer* echo = new cEchoServer; // its threads run until the process ends
    return *echo;
}

const std::string kMessage(64, 'm');

void BM_ClientEchoRoundTrip(benchmark::State& state)
{
    cWebsocketEventLoop loop;
    auto connection = loop.createConnection("127.0.0.1", server().port(), "/");
    auto waitFor = [&](iWebsocket::cWebsocketEventType type) {
        for (;;) {
            if (auto event = connection->pollEvent()) {
                if (event->fType == type)
                    return;
            } else {
                std::this_thread::yield();
            }
        }
    };
    waitFor(iWebsocket::cWebsocketEventType::Open);
    for (auto _ : state) {
        connection->send(kMessage);
        waitFor(iWebsocket::cWebsocketEventType::Message);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SyncBeastEchoRoundTrip(benchmark::State& state)
{
    asio::io_context io;
    tTcp::resolver resolver(io);
    beast::websocket::stream<tTcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", server().port()));
    ws.handshake("127.0.0.1:" + server().port(), "/");
    ws.text(true);
    beast::flat_buffer buffer;
    for (auto _ : state) {
        ws.write(asio::buffer(kMessage));
        ws.read(buffer);
        buffer.consume(buffer.size());
    }
    state.SetItemsProcessed(state.iterations());
}

const int64_t kRoundTrips = benchSize<int64_t>(100000, 100);

} // namespace

BENCHMARK(BM_SyncBeastEchoRoundTrip)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientEchoRoundTrip)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
