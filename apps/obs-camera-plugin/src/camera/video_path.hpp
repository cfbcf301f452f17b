// The video side of a playback: stream configuration, the key-frame rule,
// decoding, due times, the short queue ahead of the hand-off, the hand-off
// itself and the timing log.
#pragma once

#include "camera/key_frame_gate.hpp"
#include "camera/offered.hpp"
#include "camera/queue.hpp"
#include "camera/timing.hpp"
#include "camera_protocol/pacing.hpp"
#include "camera_protocol/wire.hpp"
#include "core/stage.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace obs_camera_plugin::camera {

struct VideoOptions {
    std::string name; // what log lines and the timing log's file are named by
    bool timing_log = false;
    std::filesystem::path config_dir; // where the timing log goes
};

class VideoPath {
  public:
    VideoPath(Stage& stage, VideoOptions options);
    VideoPath(const VideoPath&) = delete;
    VideoPath& operator=(const VideoPath&) = delete;
    ~VideoPath();

    // A new stream configuration: the decoder, the hold and the queue start over.
    void configure(const camera_protocol::wire::StreamConfig& config);
    // A video frame: decoded when the key-frame rule lets it, given its due
    // time and queued.
    void picture(const camera_protocol::wire::Frame& frame);
    // The next frame must be a key frame (the stream changed hands).
    void restart() { gate_.restart(); }

    // Flushes the timing log when due, blanks the stage after a second without
    // pictures and takes in what the host did with offered pictures.
    void step(std::uint64_t now_us);
    // Hands queued pictures to the stage while it has room.
    void hand_over();
    // When the playback must look at the video again.
    std::uint64_t wake_at(std::uint64_t now_us) const;

    // Whether the stage was blanked for want of pictures.
    bool blanked() const { return blanked_; }
    // When the host last showed one of this path's pictures.
    std::optional<std::uint64_t> last_shown_us() const { return offered_.last_shown_us; }
    // The hold of the last scheduled picture, which the sound follows: none
    // before the hold has any sample.
    std::optional<std::int64_t> hold_us() const;

    // Ends the playback's video: empties the hand-off, writes the remaining
    // timing rows and logs how full the queue ran.
    void finish();

  private:
    void drop_ready();
    void reset_offered();
    void open_timing_log();

    Stage& stage_;
    const VideoOptions options_;

    std::optional<decode::Decoder> decoder_;
    std::string last_decode_error_; // logged already for this stream configuration
    KeyFrameGate gate_;
    camera_protocol::Hold hold_;
    bool hold_valid_ = false;
    std::int64_t hold_offset_us_ = 0;

    ReadyQueue ready_;
    std::size_t keep_ = 0;
    std::size_t most_kept_ = 0;
    std::size_t most_held_ = 0;
    OfferedPictures offered_;

    std::uint64_t last_picture_us_;
    bool blanked_ = true;

    bool timing_tried_ = false;
    std::optional<TimingLog> timing_log_;
};

} // namespace obs_camera_plugin::camera
