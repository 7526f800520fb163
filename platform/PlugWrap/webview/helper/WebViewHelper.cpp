// dravel-webview: the web view of the embedded browser, in a process of its own so that only it links GTK and
// WebKit. It shows a WebKitWebView in a GtkPlug, sends the plug's window id to its parent, and then serves the
// parent's messages on descriptor 3 (a stream socket): loads, held navigations and page-text requests.
//
// usage: dravel-webview <parent pid>   (started by the browser component with the socket on descriptor 3)

#include "platform/PlugWrap/webview/WebViewProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

// The socket is not opened here: the process that starts the helper must leave it open on this
// number, the first one after the standard streams, across the exec.
constexpr int kSocket = 3;

// One instance lives on main's stack and reaches the callbacks as their user data. They run on the
// GTK main loop's thread, so the fields need no lock.
struct cHelper
{
    WebKitWebView* view = nullptr;
    WebView::cDecoder decoder;
    uint32_t nextNavigation = 1;
    // Each entry owns one reference, taken in decidePolicy and given back in handle when the
    // verdict arrives.
    std::map<uint32_t, WebKitPolicyDecision*> held; // navigations waiting for the parent's verdict
};

// Ends the process from within a callback without unwinding: _Exit runs no destructors and no
// atexit handlers. A null why marks an ordinary end and prints nothing. Code 0 means that the
// parent or the plug is gone, 1 a protocol error, 2 a wrong start and 3 no display.
[[noreturn]] void quit(int code, const char* why)
{
    if (why != nullptr)
        std::fprintf(stderr, "dravel-webview: %s\n", why);
    std::_Exit(code);
}

// The write blocks the main loop until the socket has taken the whole frame, so a long page text
// holds up drawing and input while the parent is slow to read.
void send(const WebView::cMessage& message)
{
    std::string frame;
    WebView::encode(message, frame);
    if (!WebView::writeFrame(kSocket, frame))
        quit(0, nullptr); // the parent is gone
}

// Carries the request's id across the asynchronous evaluation. handle allocates it and
// contentEvaluated deletes it.
struct cContentRequest
{
    uint32_t id;
};

// Called from the main loop once the script has ended. Both outcomes lead to the single send at
// the end, so the parent gets an answer to a failed request too, with flag left false.
void contentEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<cContentRequest*>(data);
    WebView::cMessage reply;
    reply.type = WebView::eMessage::kContentReply;
    reply.id = request->id;
    delete request;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        reply.text = error != nullptr ? error->message : "evaluation failed";
        if (error != nullptr)
            g_error_free(error);
    } else {
        // innerText is undefined when the root element is not an HTML one, as in a plain XML
        // document, so a successful evaluation can still yield no string.
        if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            reply.text = text;
            reply.flag = true;
            g_free(text);
        } else {
            reply.text = "the page has no text";
        }
        g_object_unref(value);
    }
    send(reply);
}

void handle(cHelper& helper, const WebView::cMessage& message)
{
    switch (message.type) {
    case WebView::eMessage::kGoToURL:
        webkit_web_view_load_uri(helper.view, message.text.c_str());
        break;
    case WebView::eMessage::kGetContent: {
        static const char kScript[] = "document.documentElement.innerText;";
        // The -1 says that the script is null-terminated. The call returns at once, and further
        // messages may be handled before the reply goes out, which is why the reply repeats the
        // request's id.
        webkit_web_view_evaluate_javascript(helper.view, kScript, -1, nullptr, nullptr, nullptr, contentEvaluated,
                                            new cContentRequest{message.id});
        break;
    }
    case WebView::eMessage::kNavigationVerdict: {
        const auto it = helper.held.find(message.id);
        // An id that is not held is ignored. If the verdict for navigation 5 comes twice, the
        // first erases the entry and the second ends here.
        if (it == helper.held.end())
            break;
        if (message.flag)
            webkit_policy_decision_use(it->second);
        else
            webkit_policy_decision_ignore(it->second);
        // Gives back decidePolicy's reference only after the decision has been used or ignored;
        // erasing the entry then keeps the pointer from being used again.
        g_object_unref(it->second);
        helper.held.erase(it);
        break;
    }
    // The types meant for the other direction also end up here, and end the process.
    default:
        quit(1, "unexpected message from the parent");
    }
}

// Does one read per wake-up. Bytes beyond the buffer's 65536 stay in the socket and wake the loop
// again, so a large message arrives over several calls while the decoder keeps the part received
// so far.
gboolean socketReady(gint fd, GIOCondition condition, gpointer data)
{
    auto& helper = *static_cast<cHelper*>(data);
    uint8_t buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero bytes means that the parent closed its end. After an interrupted or empty read the
    // function carries on and waits for the next wake-up.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
        quit(0, nullptr);
    if (n > 0)
        helper.decoder.append(buffer, static_cast<size_t>(n));
    // One read can hold several messages or only part of one: with two and a half in the buffer,
    // two are handled and the half waits.
    while (auto message = helper.decoder.next())
        handle(helper, *message);
    // next() returns nullopt both for a failed stream and for an incomplete message, so only this
    // check tells them apart.
    if (helper.decoder.failed())
        quit(1, helper.decoder.error().c_str());
    return G_SOURCE_CONTINUE;
}

// Returning TRUE claims the decision, and WebKit leaves the navigation pending until handle uses
// or ignores it. The added reference is what allows that: without it the decision could be
// released after this return, and WebKit would then act without the verdict.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE; // WebKit's own handling
    auto& helper = *static_cast<cHelper*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    WebView::cMessage message;
    message.type = WebView::eMessage::kNavigationRequest;
    message.id = helper.nextNavigation++;
    message.text = webkit_uri_request_get_uri(request);
    helper.held[message.id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    send(message);
    return TRUE;
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    // WebKit reports this event after a failed load as well, so the parent's message says that
    // loading ended, not that it succeeded.
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    WebView::cMessage message;
    message.type = WebView::eMessage::kPageLoaded;
    const char* uri = webkit_web_view_get_uri(view);
    message.text = uri != nullptr ? uri : "";
    send(message);
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer)
{
    std::fprintf(stderr, "dravel-webview: loading %s failed: %s\n", uri, error->message);
    // FALSE leaves the failure to WebKit's default handling, which shows an error page.
    return FALSE;
}

void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    std::fprintf(stderr, "dravel-webview: WebKit's web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit or termination");
}

} // namespace

int main(int argc, char** argv)
{
    // PR_SET_PDEATHSIG follows the thread that started us; the pid check closes the gap before the call.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, this process already has another parent: started with 4100,
    // it might now see 1, and it quits instead of living on alone.
    if (argc != 2 || std::atoi(argv[1]) != static_cast<int>(getppid()))
        quit(2, "must be started by the browser component");
    if (!gtk_init_check(&argc, &argv))
        quit(3, "cannot open the display");

    // The plug's id goes out before WebKit starts, which takes seconds on a busy machine: the parent waits for it.
    cHelper helper;
    // Zero creates the plug without a socket to sit in; the parent embeds it later by the id sent
    // below.
    GtkWidget* plug = gtk_plug_new(0);
    g_signal_connect(plug, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(0, nullptr); }), nullptr);
    WebView::cMessage id;
    id.type = WebView::eMessage::kPlugId;
    id.window = gtk_plug_get_id(GTK_PLUG(plug));
    send(id);

    helper.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(helper.view));
    g_signal_connect(helper.view, "decide-policy", G_CALLBACK(decidePolicy), &helper);
    g_signal_connect(helper.view, "load-changed", G_CALLBACK(loadChanged), &helper);
    g_signal_connect(helper.view, "load-failed", G_CALLBACK(loadFailed), &helper);
    g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(webProcessTerminated), &helper);
    gtk_widget_show_all(plug);

    // Watched only now because handle uses helper.view, which must exist first. Messages the
    // parent sent earlier wait in the socket until the loop runs.
    g_unix_fd_add(kSocket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), socketReady, &helper);
    gtk_main();
    return 0;
}
