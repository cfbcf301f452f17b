// A CSV line per ingest event, so that a test can line up what a camera sent
// with what the hub did:
//   time_us,connection,message,epoch,track,seq,key_frame,capture_us,bytes,text
// time_us is the protocol clock (CLOCK_MONOTONIC). Columns an event does not
// use stay empty. text is the last column; a reader takes everything after the
// ninth comma as text, since only hub-sim's own stats text holds commas
// (texts from the camera are cleaned of them).
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hub_sim {

struct IngestEvent {
    // connected, hello, stream_config, frame, ping, stats, obs_source, name,
    // controls, unknown, bad, ws_ping, close, gone or sent.
    std::string message;
    std::optional<std::uint32_t> epoch;
    std::optional<std::uint32_t> track;
    std::optional<std::uint32_t> seq;
    std::optional<bool> key_frame;
    std::optional<std::uint64_t> capture_us;
    std::optional<std::uint64_t> bytes;
    std::string text;
};

// Longest text kept from a camera.
inline constexpr std::size_t MAX_CAMERA_TEXT = 200;

// `text` with commas and control characters turned into spaces, cut to
// MAX_CAMERA_TEXT bytes on a character boundary, so that a camera's words
// cannot break a line or a column.
std::string clean_camera_text(std::string_view text);

// One line of the log, without its line end.
std::string ingest_csv_line(std::uint64_t time_us, std::uint64_t connection,
                            const IngestEvent& event);

class IngestLog {
  public:
    static constexpr std::string_view HEADER =
        "time_us,connection,message,epoch,track,seq,key_frame,capture_us,bytes,text";

    // Creates (truncates) the file and writes the header; none (a null
    // pointer) for an empty path.
    static media_gen::Result<std::unique_ptr<IngestLog>> create_if_named(const std::string& path);

    // Safe from any thread; each line is flushed at once so a reader sees it.
    void write(std::uint64_t connection, const IngestEvent& event);

  private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Close> file_;
};

} // namespace hub_sim
