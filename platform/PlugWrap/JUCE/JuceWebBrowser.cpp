/*
 * Connects the helper process with the component and its event receiver. Requests go out through
 * the child's send; answers come in either by the message loop's readiness callback, which runs
 * serveAvailable, or inside getContent while it waits. Both paths pass each message to handle, and
 * both must stop without touching a member when it returns false, since a receiver's callback may
 * have deleted the browser.
 */
#include "platform/PlugWrap/JUCE/JuceWebBrowser.h"

#include "platform/common/LogUtils.h"

#include <chrono>
#include <stdexcept>

JuceWebBrowser::JuceWebBrowser(PlugWrap::iWebBrowserEvents* events) : JuceWebBrowser(events, helperProgram()) {}

JuceWebBrowser::JuceWebBrowser(PlugWrap::iWebBrowserEvents* events, const std::string& program)
    : fChild(std::make_unique<PlugWrap::cWebViewChild>(program)), fEvents(events)
{
    // Returning before the registration leaves fListenedSocket at -1, so stopListening has nothing
    // to undo.
    if (!fChild->alive()) {
        QIM::trace(QIM::ERROR, "JuceWebBrowser: %s", fChild->error().c_str());
        return;
    }
    fListenedSocket = fChild->socket();
    // The callback holds a weak copy beside this and checks it first; a strong copy would keep the
    // token from expiring.
    std::weak_ptr<int> alive = fAlive;
    juce::LinuxEventLoop::registerFdCallback(fListenedSocket, [this, alive](int) {
        if (!alive.expired())
            serveAvailable();
    });
    fChild->fBeforeClose = [this] { stopListening(); };
}

JuceWebBrowser::~JuceWebBrowser()
{
    // Let go of the plug's window while it still exists.
    if (fPlug != nullptr)
        fPlug->removeClient();
    fPlug.reset();
    fChild->end("the browser was deleted");
    stopListening();
}

std::string JuceWebBrowser::helperProgram()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getSiblingFile("dravel-webview")
        .getFullPathName()
        .toStdString();
}

void JuceWebBrowser::resized()
{
    if (fPlug != nullptr)
        fPlug->setBounds(getLocalBounds());
}

// Resetting the number to -1 makes a second call harmless; the destructor and the child's
// fBeforeClose hook can both get here.
void JuceWebBrowser::stopListening()
{
    if (fListenedSocket >= 0) {
        juce::LinuxEventLoop::unregisterFdCallback(fListenedSocket);
        fListenedSocket = -1;
    }
}

bool JuceWebBrowser::pageAboutToLoad(const juce::String& url)
{
    if (fEvents == nullptr)
        return true;
    return fEvents->locationChangeRequest(url.toStdString(), false);
}

// Uses the same receiver method as the request before a load, told apart by the true flag; the
// answer is ignored because the page is already there.
void JuceWebBrowser::pageFinishedLoading(const juce::String& url)
{
    if (fEvents != nullptr)
        fEvents->locationChangeRequest(url.toStdString(), true);
}

bool JuceWebBrowser::handle(const WebView::cMessage& message)
{
    // The receiver's callbacks may delete the browser.
    const std::weak_ptr<int> alive = fAlive;
    switch (message.type) {
    case WebView::eMessage::kNavigationRequest: {
        WebView::cMessage verdict;
        verdict.type = WebView::eMessage::kNavigationVerdict;
        // The verdict carries the request's id, so that it can be matched to the navigation it
        // answers.
        verdict.id = message.id;
        verdict.flag = pageAboutToLoad(juce::String::fromUTF8(message.text.c_str()));
        // fChild went with the browser, so no verdict can be sent any more.
        if (alive.expired())
            return false;
        fChild->send(verdict);
        break;
    }
    case WebView::eMessage::kPageLoaded:
        pageFinishedLoading(juce::String::fromUTF8(message.text.c_str()));
        return !alive.expired();
    case WebView::eMessage::kContentReply:
        // A reply to a request that timed out is dropped.
        if (fPendingRequest != 0 && message.id == fPendingRequest)
            fReply = std::make_unique<WebView::cMessage>(message);
        break;
    case WebView::eMessage::kPlugId:
        // Only the first nonzero window is embedded; later ones are ignored.
        if (fPlug == nullptr && message.window != 0) {
            fPlug = std::make_unique<juce::XEmbedComponent>(static_cast<unsigned long>(message.window), true, false);
            fPlug->setBounds(getLocalBounds());
            addAndMakeVisible(fPlug.get());
        }
        break;
    default:
        // Ends the helper but still returns true, since the browser itself exists; the callers
        // then find the child no longer alive.
        fChild->end("the web view helper sent a message of the wrong direction");
        break;
    }
    return true;
}

void JuceWebBrowser::serveAvailable()
{
    fChild->readAvailable();
    // One readiness callback may bring several messages. All of them are served now, because those
    // already read into the buffer no longer make the socket readable.
    while (auto message = fChild->nextBuffered())
        if (!handle(*message))
            return;
    if (!fChild->alive())
        QIM::trace(QIM::ERROR, "JuceWebBrowser: %s", fChild->error().c_str());
}

void JuceWebBrowser::goToURL(const std::string& url)
{
    const juce::String ascii(url.c_str());
    WebView::cMessage message;
    message.type = WebView::eMessage::kGoToURL;
    message.text = ascii.toStdString();
    fChild->send(message);
}

// Works as a blocking call over the message stream: it sends a request with a new id, then serves
// whatever arrives until handle has stored the matching reply, the helper has ended or the time is
// up.
std::string JuceWebBrowser::getContent()
{
    if (!fChild->alive())
        QIM_THROW(std::runtime_error("JuceWebBrowser::getContent: " + fChild->error()));
    WebView::cMessage request;
    request.type = WebView::eMessage::kGetContent;
    // 0 means that no request is pending, so the counter skips it: after 4294967295 the first
    // increment gives 0 and the second gives 1.
    request.id = ++fLastRequest == 0 ? ++fLastRequest : fLastRequest;
    fPendingRequest = request.id;
    fReply.reset();
    fChild->send(request);

    // Navigations asked for meanwhile are answered here, on the message thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (fReply == nullptr && fChild->alive()) {
        // The deadline covers the whole wait, not each message: if a navigation request has been
        // served after 1200 ms, the next receive may take only 3800 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (auto message = fChild->receive(static_cast<int>(left.count())); message && !handle(*message))
            QIM_THROW(std::runtime_error("JuceWebBrowser::getContent: the browser was deleted while it waited"));
    }
    // From here on handle drops a late reply to this request.
    fPendingRequest = 0;
    if (fReply == nullptr) {
        if (!fChild->alive())
            QIM_THROW(std::runtime_error("JuceWebBrowser::getContent: " + fChild->error()));
        QIM_THROW(std::runtime_error("JuceWebBrowser::getContent: the web view helper did not answer within 5 s"));
    }
    const auto reply = std::move(fReply);
    if (!reply->flag)
        QIM_THROW(std::runtime_error("JuceWebBrowser::getContent: the page could not be read: " + reply->text));
    return reply->text;
}
