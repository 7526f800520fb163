#pragma once
// One websocket connection over plain TCP on the process's event loop: resolve, connect, handshake, then whole
// messages both ways. Every pending operation and posted job holds a strong reference, so the connection lives
// until the caller and all of them let go. Beast's stream defaults are part of its behaviour: no
// permessage-deflate, no request decorator, no time limits, a 16 MiB read limit. A close before the connection is
// open ends the opening chain; a peer whose messages lie unread beyond the body limit is cut off with an error.

#include "dravel/DravelWebsocket/cWebsocketEventLoop.h"
#include "dravel/globals/api/DravelWebsocket.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

class cWebsocket final : public iWebsocket, public std::enable_shared_from_this<cWebsocket>
{
public:
    explicit cWebsocket(std::shared_ptr<cWebsocketLoopCore> core);
    ~cWebsocket() override;
    cWebsocket(const cWebsocket&) = delete;
    cWebsocket& operator=(const cWebsocket&) = delete;

    void send(std::string message) override;
    void close() override;
    bool isOpen() override;
    std::optional<cWebsocketEvent> pollEvent() override;

    // The opening chain, posted by the loop's createConnection.
    void open(std::string host, std::string port, std::string target);

private:
    void onResolved(const boost::beast::error_code& result, const boost::asio::ip::tcp::resolver::results_type& found,
                    const std::string& host, const std::string& port, const std::string& target);
    void onConnected(const boost::beast::error_code& result, const std::string& host, const std::string& port,
                     const std::string& target);
    void onHandshake(const boost::beast::error_code& result);
    void onRead(const boost::beast::error_code& result, size_t size);
    void onWritten(const boost::beast::error_code& result);

    void flushMessage();
    void flushMessageImpl();
    void read();
    void setOpen();
    void setClosed();
    bool handleError(boost::beast::error_code result, std::string_view context);
    void pushEvent(cWebsocketEvent event);
    void queueLocked(cWebsocketEvent event); // fMutex held
    // On the loop thread: true when close was asked for, after which the opening chain stops here and the socket
    // is shut.
    bool stopOpening();
    void shutSocket();

    std::shared_ptr<cWebsocketLoopCore> fCore;
    boost::beast::websocket::stream<boost::beast::tcp_stream> fStream; // loop thread only
    boost::beast::flat_buffer fReadBuffer;                             // loop thread only
    std::mutex fMutex;
    bool fIsOpen = false;                // guarded by fMutex
    bool fIsWriting = false;             // written on the loop thread under fMutex, read there without it
    bool fClosing = false;               // guarded by fMutex; set by close
    std::deque<cWebsocketEvent> fEvents; // guarded by fMutex
    // fEvents' size, written under fMutex: a poll of an empty queue reads it without taking the mutex, so a
    // caller polling in a loop does not hold off the loop thread's pushes.
    std::atomic<size_t> fEventCount{0};
    size_t fUnreadBytes = 0;         // guarded by fMutex; the payload bytes of fEvents
    std::deque<std::string> fOutbox; // guarded by fMutex; the front is in flight while fIsWriting
};
