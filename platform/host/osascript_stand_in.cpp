// Linux stand-in for the one AppleScript line the application runs, the request that XQuartz quit. The X
// server of a Linux desktop is the desktop's own and is never quit, so the request is accepted and does
// nothing. Any other script is refused, so that a new use cannot pass unnoticed.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    static const char kQuitXQuartz[] = "tell application id \"org.xquartz.X11\" to quit";
    if (argc == 3 && std::strcmp(argv[1], "-e") == 0 && std::strcmp(argv[2], kQuitXQuartz) == 0) return 0;
    std::fprintf(stderr, "osascript: only '%s' is understood here\n", kQuitXQuartz);
    return 1;
}
