#pragma once
// The web-view helper process of one embedded browser and the socket to it. The child gets the socket as its
// descriptor 3 and no other descriptor of ours, dies with this process (PR_SET_PDEATHSIG in the helper, which
// follows the starting thread: browsers are made on the message thread) and is ended, with the process group it
// leads (WebKit's own processes), by its pid when this object goes. Owned by JuceWebBrowser; message thread only.

#include "platform/PlugWrap/webview/WebViewProtocol.h"

#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace PlugWrap {

class cWebViewChild
{
public:
    // Starts program; a failed start leaves the object dead with the reason in error().
    explicit cWebViewChild(const std::string& program);
    ~cWebViewChild();
    cWebViewChild(const cWebViewChild&) = delete;
    cWebViewChild& operator=(const cWebViewChild&) = delete;

    bool alive() const { return fError.empty(); }
    // Why the child is unusable (failed start, ended, broken message); empty while it is alive.
    const std::string& error() const { return fError; }
    pid_t pid() const { return fPid; }
    int socket() const { return fSocket; }

    // A lost peer makes the child dead.
    void send(const WebView::cMessage& message);
    // A message already received and decoded, without waiting.
    std::optional<WebView::cMessage> nextBuffered();
    // Waits up to timeoutMs for the next message; nullopt on timeout or when the child is (or becomes) dead.
    std::optional<WebView::cMessage> receive(int timeoutMs);
    // Reads what the socket holds without blocking (for the event loop's readiness callback).
    void readAvailable();

    // Ends the child: the socket closed, the process killed and reaped. Idempotent.
    void end(const std::string& reason);

    // Called once, just before the socket is closed, so that a listener on it can let go first.
    std::function<void()> fBeforeClose;

private:
    // Reads once from the socket; false when the peer is gone or broke the protocol (the child is then ended).
    bool readOnce();
    // After a failed write: ends the child with the reason its last bytes give.
    void endAfterLoss();

    pid_t fPid = -1;
    int fSocket = -1;
    WebView::cDecoder fDecoder;
    std::string fError;
};

} // namespace PlugWrap
