// A stand-in FreeRDP client for the launch tests. Like the real one it takes "/args-from:stdin" and reads
// one argument per line until the end of its input. Then, as the environment tells it:
//   FAKE_FREERDP_RECORD   folder: writes "argv" (one argument per line), "stdin" (the lines read), "env"
//                         (its environment, one per line), "pid" and "fds" (the descriptors it was
//                         started with, as "0 1 2"), all once its input has ended; and "started" (its
//                         pid) at once, before it reads
//   FAKE_FREERDP_CLOSE_INPUT  closes its input at once, unread, and records only "pid" before the pause
//   FAKE_FREERDP_STDERR   file whose bytes are copied to the error output unchanged
//   FAKE_FREERDP_SLEEP_MS pause before ending
//   FAKE_FREERDP_STDERR_AFTER  file copied to the error output after the pause
//   FAKE_FREERDP_SIGNAL   signal number to end by; otherwise
//   FAKE_FREERDP_EXIT     exit code (0 when unset)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/open_descriptors.hpp"

extern char** environ;

static void copy_to_error_output(const char* variable) {
    const char* file = std::getenv(variable);
    if (file == nullptr) return;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)!::write(2, bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "/args-from:stdin") {
        std::cerr << "[ERROR][fake] - expected exactly /args-from:stdin\n";
        return 64;
    }
    const std::string descriptors = velmora::tests::open_descriptors();
    const char* record = std::getenv("FAKE_FREERDP_RECORD");
    if (record != nullptr) std::ofstream(std::string(record) + "/started") << ::getpid() << '\n';
    std::vector<std::string> lines;
    if (std::getenv("FAKE_FREERDP_CLOSE_INPUT") != nullptr) {
        ::close(0);
        if (record != nullptr) std::ofstream(std::string(record) + "/pid") << ::getpid() << '\n';
    } else {
        for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
        if (record != nullptr) {
            const std::string dir(record);
            std::ofstream a(dir + "/argv"), s(dir + "/stdin"), e(dir + "/env"), p(dir + "/pid"),
                f(dir + "/fds");
            for (int i = 0; i < argc; ++i) a << argv[i] << '\n';
            for (const auto& l : lines) s << l << '\n';
            for (char** v = environ; *v != nullptr; ++v) e << *v << '\n';
            p << ::getpid() << '\n';
            f << descriptors << '\n';
        }
    }
    copy_to_error_output("FAKE_FREERDP_STDERR");
    if (const char* ms = std::getenv("FAKE_FREERDP_SLEEP_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    copy_to_error_output("FAKE_FREERDP_STDERR_AFTER");
    if (const char* sig = std::getenv("FAKE_FREERDP_SIGNAL")) {
        ::signal(std::atoi(sig), SIG_DFL);
        ::raise(std::atoi(sig));
    }
    const char* code = std::getenv("FAKE_FREERDP_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}
