/*
 * Reads load and processor model from /proc and the time from the C library, giving each back as
 * text. A failed read of either /proc file gives an "unknown" text instead of an error.
 */
#include "bench_common/run_facts.hpp"

#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

namespace bench_common {

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) {
        return "unknown";
    }
    return one + " " + five + " " + fifteen;
}

std::string machine_description() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            // Skips the colon and the space after it; a line that ends at the colon keeps the
            // default, since substr past the end would throw.
            if (colon != std::string::npos && colon + 2 <= line.size()) {
                model = line.substr(colon + 2);
            }
            break;
        }
    }
    return model + " (" + std::to_string(std::thread::hardware_concurrency()) + " processors)";
}

std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

void say(const std::string& text) {
    // std::endl flushes, so progress shows at once even through a pipe.
    std::cout << "[" << load_average() << "] " << text << std::endl;
}

} // namespace bench_common
