// Top-level windows of the test's X display, for telling which stands above which. No window manager runs
// there, so the stacking order of the root's children is what the user would see.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmora::sessions::rdp::testing {

class X11Windows {
public:
    X11Windows() = default;
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool open(const std::string& name = "");  // the display of DISPLAY when no name is given
    // The shown top-level window whose _NET_WM_PID is `pid`; 0 when there is none.
    unsigned long window_of(pid_t pid);
    // Maps a window over the whole screen on top of the others, or raises it again; one window, destroyed
    // with this object.
    unsigned long cover_screen();
    bool above(unsigned long upper, unsigned long lower);

private:
    void* display_ = nullptr;
    unsigned long cover_ = 0;
};

}  // namespace velmora::sessions::rdp::testing
