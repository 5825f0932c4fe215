// Stands in for any host program in the descriptor tests (open, launchctl, osascript, date, ssh): writes
// the arguments it was started with and the descriptors it holds to a file of its own in the folder
// $VELMORA_RECORD_FOLDER, prints ":0" (an answer to the display query) and ends with 0.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/tools/open_descriptors.hpp"

int main(int argc, char** argv) {
    const std::string descriptors = velmora::tests::open_descriptors();
    if (const char* folder = std::getenv("VELMORA_RECORD_FOLDER")) {
        std::ofstream record(std::string(folder) + "/" + std::to_string(::getpid()));
        for (int i = 0; i < argc; ++i) record << (i == 0 ? "" : " ") << argv[i];
        record << '\n' << descriptors << '\n';
    }
    std::cout << ":0\n";
    return 0;
}
