/*
 * Turns ingest events into CSV lines and appends them to a file that can be read while the
 * simulator runs. A pure function formats a line, and the log object adds the clock and does the
 * writing under one mutex. Text goes into the line as it is, so a camera's words must pass through
 * the cleaning function before they are put in an event.
 */
#include "ingest_log.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire_camera.hpp"

#include <cerrno>
#include <cstring>

namespace hub_sim {
namespace {

template <class T> std::string column(const std::optional<T>& value) {
    // An absent value gives an empty column, which a reader can tell from a present 0, written as
    // "0".
    return value ? std::to_string(*value) : std::string();
}

} // namespace

std::string clean_camera_text(std::string_view text) {
    std::string cleaned(camera_protocol::wire::cut_at_boundary(text, MAX_CAMERA_TEXT));
    for (char& c : cleaned) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // be blanked as control characters, spoiling multi-byte text.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',' || byte < 0x20 || byte == 0x7F) {
            c = ' ';
        }
    }
    return cleaned;
}

std::string ingest_csv_line(std::uint64_t time_us, std::uint64_t connection,
                            const IngestEvent& event) {
    std::string line = std::to_string(time_us) + "," + std::to_string(connection) + "," +
                       event.message + "," + column(event.epoch) + "," + column(event.track) + "," +
                       column(event.seq) + ",";
    if (event.key_frame) {
        line += *event.key_frame ? "1" : "0";
    }
    line += "," + column(event.capture_us) + "," + column(event.bytes) + "," + event.text;
    return line;
}

media_gen::Result<std::unique_ptr<IngestLog>> IngestLog::create_if_named(const std::string& path) {
    if (path.empty()) {
        // Success with a null pointer: callers must test the pointer as well as the result before
        // writing.
        return std::unique_ptr<IngestLog>();
    }
    auto log = std::make_unique<IngestLog>();
    log->file_.reset(std::fopen(path.c_str(), "w"));
    if (!log->file_) {
        return media_gen::failure("cannot write " + path + ": " + std::strerror(errno));
    }
    std::fprintf(log->file_.get(), "%.*s\n", static_cast<int>(HEADER.size()), HEADER.data());
    std::fflush(log->file_.get());
    return log;
}

void IngestLog::write(std::uint64_t connection, const IngestEvent& event) {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so the lines are in time order.
    const std::string line = ingest_csv_line(camera_protocol::now_us(), connection, event);
    std::fprintf(file_.get(), "%s\n", line.c_str());
    std::fflush(file_.get());
}

} // namespace hub_sim
