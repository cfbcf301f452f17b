/*
 * Reads the timing and capture CSV logs into typed rows and finds timing logs by file name.
 * read_rows does the shared work: it loads the file, checks the header and passes each complete,
 * non-empty line to timing_row or capture_row. Those split the line at its commas and convert the
 * fields by position. One malformed complete line fails the whole read, while an unfinished last
 * line is ignored, so a log can be read while it is still growing.
 */
#include "logs.hpp"

#include <charconv>
#include <fstream>
#include <string_view>

namespace playback_bench {
namespace {

using media_gen::failure;

// The header must match exactly, and the fields are then read by position. A change of columns
// therefore has to be made both here and in the row function.
constexpr std::string_view TIMING_HEADER =
    "epoch,seq,keyframe,bytes,capture_us,recv_us,decoded_us,due_us,shown_us,obs_frame_us";
constexpr std::string_view CAPTURE_HEADER = "seq,index,capture_us,viewer,epoch,camera";

// Empty fields are kept: "a,,b" gives three and "a," gives two. The views point into the line, so
// they are valid only as long as its text is.
std::vector<std::string_view> split(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(comma + 1);
    }
}

template <class T> bool number(std::string_view text, T& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be consumed, so "12x" is refused, as is a value too large for T. An
    // unsigned T also refuses a minus sign.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool optional_number(std::string_view text, std::optional<std::uint64_t>& out) {
    // An empty field means no value and still succeeds; false is kept for text that is not a
    // number.
    if (text.empty()) {
        out.reset();
        return true;
    }
    std::uint64_t value = 0;
    if (!number(text, value)) {
        return false;
    }
    out = value;
    return true;
}

std::optional<TimingRow> timing_row(std::string_view line) {
    auto f = split(line);
    // A picture that was not shown still has its two empty last fields, so the count is ten for it
    // too.
    if (f.size() != 10) {
        return std::nullopt;
    }
    TimingRow row;
    unsigned key = 0;
    bool ok = number(f[0], row.epoch) && number(f[1], row.seq) && number(f[2], key) &&
              number(f[3], row.bytes) && number(f[4], row.capture_us) &&
              number(f[5], row.recv_us) && number(f[6], row.decoded_us) &&
              number(f[7], row.due_us) && optional_number(f[8], row.shown_us) &&
              optional_number(f[9], row.obs_frame_us);
    if (!ok) {
        return std::nullopt;
    }
    row.key_frame = key != 0;
    return row;
}

std::optional<CaptureRow> capture_row(std::string_view line) {
    auto f = split(line);
    // No quoting is understood: a comma inside the camera name would make a seventh field and the
    // row would be refused.
    if (f.size() != 6) {
        return std::nullopt;
    }
    CaptureRow row;
    bool ok = number(f[0], row.seq) && number(f[1], row.index) && number(f[2], row.capture_us) &&
              number(f[3], row.viewer) && number(f[4], row.epoch);
    if (!ok) {
        return std::nullopt;
    }
    // Copied, because the field is a view into the buffer that read_rows frees when it returns.
    row.camera = std::string(f[5]);
    return row;
}

// Reads the lines after `header`; `parse` turns each non-empty one into a row.
// A last line without its newline is one still being written and is left out.
template <class Row, class Parse>
Result<std::vector<Row>> read_rows(const std::filesystem::path& path, std::string_view header,
                                   Parse parse) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return failure("cannot read " + path.string());
    }
    // The content is taken once up front, so lines appended by the writer during parsing do not
    // affect this read.
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string_view rest(content);
    std::vector<Row> rows;
    std::size_t line_number = 0;
    while (true) {
        auto newline = rest.find('\n');
        if (newline == std::string_view::npos) {
            break;
        }
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        // Counts the header and empty lines too, so that the number in an error matches the line
        // in the file.
        ++line_number;
        if (line_number == 1) {
            if (line != header) {
                return failure(path.string() + ": unexpected header");
            }
            continue;
        }
        if (line.empty()) {
            continue;
        }
        auto row = parse(line);
        if (!row) {
            return failure(path.string() + ": line " + std::to_string(line_number) +
                           " does not read");
        }
        rows.push_back(std::move(*row));
    }
    // Also reached when the file holds a header whose newline has not been written yet, since no
    // complete line was found.
    if (line_number == 0) {
        return failure(path.string() + ": empty");
    }
    return rows;
}

} // namespace

Result<std::vector<TimingRow>> read_timing_log(const std::filesystem::path& path) {
    return read_rows<TimingRow>(path, TIMING_HEADER, timing_row);
}

Result<std::vector<CaptureRow>> read_capture_log(const std::filesystem::path& path) {
    return read_rows<CaptureRow>(path, CAPTURE_HEADER, capture_row);
}

std::vector<std::filesystem::path> timing_logs(const std::filesystem::path& folder,
                                               const std::string& name) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    // A folder that cannot be opened, for instance because it does not exist yet, gives an empty
    // list. wait_for_logs can therefore keep polling until it appears.
    if (error) {
        return found;
    }
    const std::string prefix = name + "-";
    const std::string suffix = "-frames.csv";
    // Stepped with an error code: a failing step ends the listing instead of throwing.
    for (; entries != std::filesystem::directory_iterator() && !error; entries.increment(error)) {
        std::string file = entries->path().filename().string();
        // The strict size test demands at least one character between prefix and suffix and keeps
        // the subtraction below from wrapping. For "cam1", "cam1-7-frames.csv" matches and
        // "cam1-frames.csv" does not. The matches come in directory order, which is unspecified.
        if (file.size() > prefix.size() + suffix.size() && file.rfind(prefix, 0) == 0 &&
            file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(entries->path());
        }
    }
    return found;
}

} // namespace playback_bench
