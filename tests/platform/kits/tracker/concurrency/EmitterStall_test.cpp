// A collector that takes the connection and then never answers: stopping the emitter must still end its sending
// thread at once, since the window's close waits for it.

#include "platform/kits/tracker/Emitter.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Listens on a loopback port, accepts one connection and holds it open without a byte in reply.
class cSilentListener
{
public:
    cSilentListener()
    {
        fListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fListen < 0 || bind(fListen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fListen, 4) != 0 || getsockname(fListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        fPort = ntohs(address.sin_port);
    }
    ~cSilentListener()
    {
        if (fAccepted >= 0)
            close(fAccepted);
        close(fListen);
    }

    bool acceptWithin(std::chrono::milliseconds limit)
    {
        pollfd ready{fListen, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) != 1)
            return false;
        fAccepted = accept(fListen, nullptr, nullptr);
        return fAccepted >= 0;
    }
    int port() const { return fPort; }

private:
    int fListen = -1;
    int fAccepted = -1;
    int fPort = 0;
};

TEST(EmitterStall, StopCutsShortATransferTheCollectorNeverAnswers)
{
    DravelTest::cTempDir home;
    cSilentListener collector;
    Emitter emitter("127.0.0.1:" + std::to_string(collector.port()) + "/events", Emitter::Method::POST,
                    Emitter::Protocol::HTTPS, 200, 50000, 1000, (home.path() / "events.db").string());
    emitter.add(nlohmann::json{{"n", 1}});
    emitter.start();
    ASSERT_TRUE(collector.acceptWithin(10s));
    // Without the cut the handshake waits for libcurl's five-minute connect limit; with it, about five seconds.
    DravelTest::withinDeadline(20s, [&] { emitter.stop(); });
    EXPECT_EQ(emitter.store().size(), 1u);
}

} // namespace
