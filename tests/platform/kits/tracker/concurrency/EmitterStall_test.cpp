// Collectors that hold a send: one that takes the connection and never answers, one that answers a byte at a
// time and one whose answer has no end. Stopping the emitter must still end its sending thread at once, since the
// window's close waits for it.

#include "platform/kits/tracker/Emitter.h"
#include "tests/platform/kits/tracker/TrackerCollector.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>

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
    // Nothing moves: libcurl looks at the stop about once a second.
    const auto before = std::chrono::steady_clock::now();
    DravelTest::withinDeadline(20s, [&] { emitter.stop(); });
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(emitter.store().size(), 1u);
}

using EmitterAnsweringCollector = DravelTest::cTrackerCollectorTest;

TEST_F(EmitterAnsweringCollector, StopCutsShortAnAnswerThatTricklesOrNeverEnds)
{
    DravelTest::cRoute trickle = DravelTest::cRoute::text(200, "ok" + std::string(200, ' '));
    trickle.fTrickle = 500ms;
    DravelTest::cRoute endless = DravelTest::cRoute::text(200, "");
    endless.fEndless = true;
    const std::pair<const char*, DravelTest::cRoute> routes[] = {{"trickle", trickle}, {"endless", endless}};
    for (const auto& [name, route] : routes) {
        SCOPED_TRACE(name);
        fCollector.route("/i", route);
        fCollector.clearRequests();
        DravelTest::cTempDir home;
        Emitter emitter(fCollector.url("/i").substr(8), Emitter::Method::POST, Emitter::Protocol::HTTPS, 200, 50000,
                        1000, (home.path() / "events.db").string());
        emitter.add(nlohmann::json{{"n", 1}});
        emitter.start();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fCollector.requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fCollector.requests().size(), 1u);
        // The answer is on its way.
        std::this_thread::sleep_for(700ms);
        DravelTest::withinDeadline(1s, [&] { emitter.stop(); });
        EXPECT_EQ(emitter.store().size(), 1u);
    }
}

} // namespace
