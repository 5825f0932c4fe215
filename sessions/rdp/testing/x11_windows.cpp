/*
 * Finds, covers and compares top-level windows on an X display through Xlib. open installs an
 * error handler that does nothing and connects; window_of and above both read the root's children,
 * which XQueryTree lists in stacking order, bottom first. cover_screen creates a single
 * full-screen window on first use and raises it on each call. The display is held as void* and
 * cast back in each method; the destructor destroys the cover window and then closes the display.
 */
#include "sessions/rdp/testing/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace velmora::sessions::rdp::testing {

namespace {

std::vector<Window> stacking(Display* display) {
    Window root, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    // A failed query or a root with no children gives an empty list.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0 && children) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

// A window listed by the tree may be gone by the time its properties are read; Xlib's own handler
// would end the test process for that. Such a window simply does not match.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Windows::~X11Windows() {
    auto* display = static_cast<Display*>(display_);
    if (display == nullptr) return;
    // The cover window belongs to this connection, so it is destroyed before the display closes.
    if (cover_ != 0) XDestroyWindow(display, cover_);
    XCloseDisplay(display);
}

bool X11Windows::open(const std::string& name) {
    // The handler is process-wide and is installed before connecting.
    XSetErrorHandler(ignore_error);
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    return display_ != nullptr;
}

unsigned long X11Windows::window_of(pid_t pid) {
    auto* display = static_cast<Display*>(display_);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    for (Window w : stacking(display)) {
        Atom type;
        int format;
        unsigned long count, rest;
        unsigned char* data = nullptr;
        // Asks for one CARDINAL item; Xlib returns 32-bit property data as longs, hence the
        // unsigned long read.
        if (XGetWindowProperty(display, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                               &data) == Success &&
            data != nullptr) {
            const bool match =
                count == 1 && *reinterpret_cast<const unsigned long*>(data) == static_cast<unsigned long>(pid);
            XFree(data);
            XWindowAttributes attributes;
            // Only a window that is mapped and viewable counts as shown.
            if (match && XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable) {
                return w;
            }
        }
    }
    return 0;
}

unsigned long X11Windows::cover_screen() {
    auto* display = static_cast<Display*>(display_);
    const int screen = DefaultScreen(display);
    // Created once; later calls only raise it again.
    if (cover_ == 0) {
        cover_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0,
                                     static_cast<unsigned>(DisplayWidth(display, screen)),
                                     static_cast<unsigned>(DisplayHeight(display, screen)), 0, 0, 0);
    }
    XMapRaised(display, cover_);
    // XSync waits until the server has mapped the window, so a stacking check that follows sees
    // it.
    XSync(display, False);
    return cover_;
}

bool X11Windows::above(unsigned long upper, unsigned long lower) {
    const auto order = stacking(static_cast<Display*>(display_));
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    // A later position in the list means higher in the stack; a window missing from the list gives
    // false.
    return u != order.end() && l != order.end() && u > l;
}

}  // namespace velmora::sessions::rdp::testing
