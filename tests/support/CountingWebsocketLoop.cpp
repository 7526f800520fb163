#include "tests/support/CountingWebsocketLoop.h"

#include <memory>
#include <string>

namespace DravelTest {
namespace {

// Never opens: sends are dropped and no event ever comes.
class cIdleWebsocket : public iWebsocket
{
public:
    void send(std::string) override {}
    void close() override {}
    bool isOpen() override { return false; }
    std::optional<cWebsocketEvent> pollEvent() override { return std::nullopt; }
};

class cCountingLoop : public iWebsocketEventLoop
{
public:
    explicit cCountingLoop(std::atomic<int>& connections) : fConnections(connections) {}
    std::shared_ptr<iWebsocket> createConnection(std::string, std::string, std::string) override
    {
        ++fConnections;
        return std::make_shared<cIdleWebsocket>();
    }

private:
    std::atomic<int>& fConnections;
};

} // namespace

cCountingWebsocketLoops::cCountingWebsocketLoops()
{
    setWebsocketEventLoopFactory([this] {
        ++fLoops;
        return std::make_unique<cCountingLoop>(fConnections);
    });
}

cCountingWebsocketLoops::~cCountingWebsocketLoops()
{
    setWebsocketEventLoopFactory({});
}

} // namespace DravelTest
