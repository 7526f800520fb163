// Finds the top-level window of the application on the X display and, on request, asks it to close the way a
// window manager does (a WM_DELETE_WINDOW client message). Used by ./run.sh on a virtual display and by the
// end-to-end test.
// Usage: dravel-window-closer prepare                  creates the atoms of the close protocol
//        dravel-window-closer wait <title> <seconds>   prints the window's id once it is mapped
//        dravel-window-closer close <window id>        sends WM_DELETE_WINDOW
// JUCE offers the close protocol only when its atoms exist as it starts, which a window manager sees to; on a
// virtual display without one, "prepare" must run first, and the display must keep its atoms afterwards (Xvfb's
// -noreset, or another client connected meanwhile).
// Exit status 0 on success, 1 when no window appeared in time or the id names none, 2 for bad usage or no display.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool titleContains(Display* display, Window window, const char* title)
{
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value)
        return false;
    const bool found = std::strstr(reinterpret_cast<const char*>(property.value), title) != nullptr;
    XFree(property.value);
    return found;
}

bool isViewable(Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

Window findWindow(Display* display, const char* title)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        if (isViewable(display, children[i]) && titleContains(display, children[i], title))
            found = children[i];
    if (children)
        XFree(children);
    return found;
}

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    // Windows may vanish while they are looked at.
    XSetErrorHandler(&ignoreErrors);
    const std::string command = argv[1];
    int status = 2;
    if (command == "prepare") {
        status = XInternAtom(display, "WM_PROTOCOLS", False) && XInternAtom(display, "WM_DELETE_WINDOW", False) ? 0 : 1;
    } else if (command == "wait" && argc == 4) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
        status = 1;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const Window window = findWindow(display, argv[2])) {
                std::printf("0x%lx\n", window);
                status = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } else if (command == "close" && argc == 3) {
        const Window window = std::strtoul(argv[2], nullptr, 0);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        status = XSendEvent(display, window, False, NoEventMask, &event) ? 0 : 1;
        XSync(display, False);
    }
    XCloseDisplay(display);
    return status;
}
