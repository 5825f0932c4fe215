// Linux stand-in for "launchctl getenv DISPLAY", the question asked to learn XQuartz's display: a Linux
// desktop's X server is the one this application already talks to, so the answer is the application's own
// DISPLAY (the stand-in inherits the application's environment). Unset or empty, there is no answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "getenv") != 0) {
        std::fprintf(stderr, "usage: launchctl getenv <name>\n");
        return 2;
    }
    if (std::strcmp(argv[2], "DISPLAY") != 0) return 1;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return 1;
    std::printf("%s\n", display);
    return 0;
}
