/*
 * Reads the log line by line and keeps the rows whose message is "frame" and whose track is "0".
 * Shorter rows are skipped, and a file that cannot be opened gives an empty list.
 */
#include "ingest_rows.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

namespace filter_bench {
namespace {

std::vector<std::string_view> fields(std::string_view row, std::size_t wanted) {
    std::vector<std::string_view> out;
    // Stops one short of the wanted count, so the last field keeps the rest of the row, commas
    // included.
    while (out.size() + 1 < wanted) {
        const auto comma = row.find(',');
        if (comma == std::string_view::npos) {
            break;
        }
        out.push_back(row.substr(0, comma));
        row.remove_prefix(comma + 1);
    }
    out.push_back(row);
    return out;
}

// Text that does not start with a digit gives 0, as does a number too large.
std::uint64_t number(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

std::vector<ReceivedPicture> received_pictures(const std::string& path) {
    std::vector<ReceivedPicture> pictures;
    std::ifstream file(path);
    std::string row;
    while (std::getline(file, row)) {
        const auto parts = fields(row, 10);
        if (parts.size() < 9 || parts[2] != "frame" || parts[4] != "0") {
            continue;
        }
        pictures.push_back({number(parts[0]), number(parts[7]), number(parts[8]), parts[6] == "1"});
    }
    return pictures;
}

} // namespace filter_bench
