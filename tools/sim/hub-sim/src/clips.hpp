// The scripted clips of every replay watch, planned once at start: each
// clip's Clip message and the frames it sends, on the recording's capture
// time line, with its fault worked in.
#pragma once

#include "clip_setup.hpp"
#include "feeds.hpp"
#include "options.hpp"

#include "camera_protocol/wire.hpp"
#include "media_gen/media_loop.hpp"

#include <cstdint>
#include <vector>

namespace hub_sim {

// Picture i of a loop was captured at RECORDING_START_US + i x 1,000,000 / fps
// (whole microseconds, rounded down: exact, and increasing for any fps).
inline constexpr std::uint64_t RECORDING_START_US = 5'000'000'000;
std::uint64_t recording_capture_us(std::uint64_t index, std::uint16_t fps);
// The duration of each recorded picture.
std::uint32_t recording_spacing_us(std::uint16_t fps);

struct PlannedFrame {
    std::uint32_t index = 0; // the picture of the loop
    std::uint32_t seq = 0;
    std::uint64_t capture_us = 0;
    bool key_frame = false;
    std::uint32_t filler_bytes = 0; // a filler unit appended, its length prefix included
};

struct ClipPlan {
    ClipSetup setup;
    camera_protocol::wire::Clip clip;
    std::vector<PlannedFrame> frames;
    std::uint64_t data_bytes = 0; // all frames' data, filler included
};

// The frames run from the loop's key frame at or before `from` through `to`,
// numbered from 0. Fails when `to` is past the loop's end.
Result<ClipPlan> plan_clip(const ClipSetup& setup, std::uint32_t task,
                           const media_gen::VideoLoop& loop);

struct ScriptedClip {
    ClipPlan plan;
    const CameraFeed* feed = nullptr; // the feeds outlive the script
};

// Every --clip in order; a clip's task defaults to its position from 1. Fails
// for a camera that is not live, a picture past its loop, or a task given twice.
Result<std::vector<ScriptedClip>> script_clips(const Options& options, const Feeds& feeds);

} // namespace hub_sim
