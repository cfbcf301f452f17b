// Reads hub-sim's ingest log back, for tests that run hub-sim in-process or
// as a program: one value per line, its columns parsed.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hub_sim::testing {

// One line of the ingest log; empty columns read as 0.
struct Logged {
    std::uint64_t time_us = 0;
    std::uint64_t connection = 0;
    std::string message;
    std::uint32_t epoch = 0;
    std::uint32_t track = 0;
    std::uint32_t seq = 0;
    bool key_frame = false;
    std::uint64_t capture_us = 0;
    std::string text;
};

// The lines of the log at `path` with `message`, or all of them when it is
// empty; none when the file cannot be read.
inline std::vector<Logged> read_ingest_log(const std::string& path,
                                           const std::string& message = "") {
    const auto number = [](const std::string& text) -> std::uint64_t {
        return text.empty() ? 0 : std::stoull(text);
    };
    std::vector<Logged> lines;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // the heading
    while (std::getline(file, line)) {
        // Nine fields, then the text, which may hold commas itself.
        std::vector<std::string> fields;
        std::size_t at = 0;
        while (fields.size() < 9) {
            const std::size_t comma = line.find(',', at);
            if (comma == std::string::npos) {
                break;
            }
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        if (fields.size() < 9 || (!message.empty() && fields[2] != message)) {
            continue;
        }
        lines.push_back(Logged{number(fields[0]), number(fields[1]), fields[2],
                               static_cast<std::uint32_t>(number(fields[3])),
                               static_cast<std::uint32_t>(number(fields[4])),
                               static_cast<std::uint32_t>(number(fields[5])), fields[6] == "1",
                               number(fields[7]), line.substr(at)});
    }
    return lines;
}

} // namespace hub_sim::testing
