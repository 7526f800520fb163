#pragma once
// The embedded web browser the editor component puts over the GUI on the view's request. The page lives in the
// helper program dravel-webview (found next to the executable), which shows a WebKit view in a GtkPlug; this
// component embeds the plug through XEmbed and talks to its own child over a socket: loads, every navigation held
// until pageAboutToLoad has answered, the finished loads and the page's text. The page is kept while the component
// is hidden. A helper that cannot start or has ended leaves an empty component whose getContent throws.
// The plug appears once the helper has sent it; loads and requests made before wait in the socket. Owned by
// the view as a PlugWrap::iWebBrowser; message thread only.

#include "platform/PlugWrap/JUCE/WebViewChild.h"
#include "platform/PlugWrap/PlugWrap.h"

#include <memory>
#include <string>

#include <juce_gui_extra/juce_gui_extra.h>

class JuceWebBrowser : public juce::Component, public PlugWrap::iWebBrowser
{
public:
    // How long getContent waits for a page's text.
    static constexpr int kReplyTimeoutMs = 5000;

    explicit JuceWebBrowser(PlugWrap::iWebBrowserEvents* events);
    // For the tests: a helper program of their choice.
    JuceWebBrowser(PlugWrap::iWebBrowserEvents* events, const std::string& helperProgram);
    ~JuceWebBrowser() override;

    // The helper program next to the running executable.
    static std::string helperProgram();

    // Whether a navigation may go on: true without a receiver, else the receiver's answer.
    bool pageAboutToLoad(const juce::String& url);
    void pageFinishedLoading(const juce::String& url);

    // The URL is taken as ASCII text.
    void goToURL(const std::string& url) override;
    // The page's text (UTF-8); throws std::runtime_error when the helper has ended, did not answer in time, or
    // could not evaluate the page.
    std::string getContent() override;

    // The helper's process id while it runs, else -1.
    pid_t helperPid() const { return fChild->pid(); }
    // Whether the helper's plug is embedded yet.
    bool hasPlug() const { return fPlug != nullptr; }

    void resized() override;

private:
    // Serves one message of the helper; sets fReply when it is the reply to fPendingRequest. False when the
    // receiver deleted the browser meanwhile: then nothing of it may be touched.
    bool handle(const WebView::cMessage& message);
    // Serves every message the socket holds (readiness callback of the message loop).
    void serveAvailable();
    void stopListening();

    std::unique_ptr<PlugWrap::cWebViewChild> fChild;
    // Made when the helper sends its plug's window; starting WebKit may take seconds, so nobody waits for it.
    std::unique_ptr<juce::XEmbedComponent> fPlug;
    PlugWrap::iWebBrowserEvents* fEvents;
    int fListenedSocket = -1;
    uint32_t fLastRequest = 0;
    uint32_t fPendingRequest = 0;
    std::unique_ptr<WebView::cMessage> fReply;
    // Expires with the browser, so that a readiness callback never reaches a deleted browser.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};
