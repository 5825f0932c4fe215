// Linux stand-in for the macOS "open" invocations that sessions make:
//   open -b <bundle id>      bring the running session with that bundle identifier to the front, where the
//                            desktop allows it; otherwise nothing happens
//   open -a XQuartz          the desktop's X server already runs: nothing to start
//   open -g -j <folder>      likewise
// A session runs as <bundle>/Contents/MacOS/<client>, so its process is found by its first argument and the
// identifier in <bundle>/Contents/Info.plist; its window by the _NET_WM_PID the client sets.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool plist_has_identifier(const fs::path& plist, const std::string& id) {
    const std::string wanted = "<key>CFBundleIdentifier</key><string>" + id + "</string>";
    return read_all(plist).find(wanted) != std::string::npos;
}

std::set<unsigned long> session_processes(const std::string& bundle_id) {
    std::set<unsigned long> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = read_all(entry.path() / "cmdline");
        const fs::path program(cmdline.substr(0, cmdline.find('\0')));
        const fs::path macos = program.parent_path();
        if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") continue;
        if (plist_has_identifier(macos.parent_path() / "Info.plist", bundle_id)) pids.insert(std::stoul(name));
    }
    return pids;
}

// The windows a window manager lists; without one, the top-level windows themselves.
std::vector<Window> client_windows(Display* display) {
    std::vector<Window> windows;
    Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (client_list == None) {
        Window root, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0 && children) {
            windows.assign(children, children + count);
            XFree(children);
        }
        return windows;
    }
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 65536, False, XA_WINDOW, &type,
                           &format, &count, &rest, &data) == Success &&
        data != nullptr) {
        const auto* list = reinterpret_cast<const Window*>(data);
        windows.assign(list, list + count);
        XFree(data);
    }
    return windows;
}

unsigned long window_pid(Display* display, Window window) {
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) return 0;
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest,
                           &data) == Success &&
        data != nullptr) {
        if (count == 1) pid = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
    }
    return pid;
}

void activate(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // asked for by a pager-like tool, which window managers honour
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XMapRaised(display, window);
}

void bring_to_front(const std::string& bundle_id) {
    const auto pids = session_processes(bundle_id);
    if (pids.empty() || std::getenv("DISPLAY") == nullptr) return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    for (Window window : client_windows(display)) {
        if (pids.count(window_pid(display, window)) != 0) activate(display, window);
    }
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "-b") {
        bring_to_front(args[1]);
        return 0;
    }
    if (args.size() == 2 && args[0] == "-a" && args[1] == "XQuartz") return 0;
    if (args.size() == 3 && args[0] == "-g" && args[1] == "-j") return 0;
    std::fprintf(stderr, "usage: open -b <bundle id> | -a XQuartz | -g -j <folder>\n");
    return 1;
}
