/*
 * Copies each picture OBS outputs, classes it as dark or flash, and reads its burned-in number.
 * OBS calls on_video from its own thread, while start, take and wait_for_number are called from
 * elsewhere, so lock_ guards all they share. Numbered pictures are counted the whole time;
 * pictures are kept only between start and take.
 */
#include "output_watch.hpp"

#include "media_gen/frame_number.hpp"

#include <chrono>
#include <cstring>
#include <obs.h>
#include <thread>
#include <utility>

namespace playback_bench {
namespace {

constexpr int DARK_LEVEL = 40;

// Black all over, sampling every 31st pixel.
bool dark(const std::vector<std::uint8_t>& rgba) {
    // One bright channel in any sample is enough to say no. At 320x180 this looks at 1,859 of
    // 57,600 pixels.
    for (std::size_t i = 0; i + 2 < rgba.size(); i += 4 * 31) {
        if (rgba[i] > DARK_LEVEL || rgba[i + 1] > DARK_LEVEL || rgba[i + 2] > DARK_LEVEL) {
            return false;
        }
    }
    return true;
}

constexpr int FLASH_LEVEL = 200;

// White all over the lower half (clear of the number band at the top),
// sampling every 29th pixel.
bool flash(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
    // At 320x180 this is byte 115,200, the start of row 90.
    const std::size_t from = std::size_t{width} * 4 * (height / 2);
    for (std::size_t i = from; i + 2 < rgba.size(); i += 4 * 29) {
        if (rgba[i] < FLASH_LEVEL || rgba[i + 1] < FLASH_LEVEL || rgba[i + 2] < FLASH_LEVEL) {
            return false;
        }
    }
    // With nothing to sample the loop finds no fault, so an empty picture is turned down here.
    return from < rgba.size();
}

} // namespace

OutputWatch::OutputWatch(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {
    video_scale_info rgba{VIDEO_FORMAT_RGBA, width, height, VIDEO_RANGE_FULL, VIDEO_CS_SRGB};
    // Last in the constructor, as pictures may arrive at once and need the members ready. OBS
    // keeps `this`, so the object must stay where it is.
    obs_add_raw_video_callback(&rgba, &OutputWatch::on_video, this);
}

OutputWatch::~OutputWatch() {
    // The same function and pointer as when adding, since OBS finds the callback by both.
    obs_remove_raw_video_callback(&OutputWatch::on_video, this);
}

void OutputWatch::start() {
    std::lock_guard guard(lock_);
    frames_.clear();
    // Room for over two minutes at 30 fps, so the callback rarely has to grow the list.
    frames_.reserve(4096);
    keeping_ = true;
}

std::vector<OutputFrame> OutputWatch::take() {
    std::lock_guard guard(lock_);
    keeping_ = false;
    return std::exchange(frames_, {});
}

bool OutputWatch::wait_for_number(std::uint32_t timeout_ms) {
    std::uint64_t before = 0;
    {
        std::lock_guard guard(lock_);
        // Only pictures after this call count; one seen earlier does not end the wait.
        before = numbered_;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard guard(lock_);
            if (numbered_ > before) {
                return true;
            }
        }
        // Sleeps with the lock released, or handle could not run.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void OutputWatch::on_video(void* param, video_data* frame) {
    static_cast<OutputWatch*>(param)->handle(*frame);
}

// Runs on OBS's video output thread; reads the picture at once, so the
// picture itself is not kept.
void OutputWatch::handle(const video_data& frame) {
    std::lock_guard guard(lock_);
    const std::size_t row_bytes = static_cast<std::size_t>(width_) * 4;
    rows_.resize(row_bytes * height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
        // Copied row by row because OBS's rows may be longer than the picture is wide.
        std::memcpy(rows_.data() + row_bytes * y,
                    frame.data[0] + std::size_t{frame.linesize[0]} * y, row_bytes);
    }
    OutputFrame seen;
    seen.timestamp_us = frame.timestamp / 1000;
    seen.dark = dark(rows_);
    // A dark picture is not read, since it would pass for number 0.
    if (!seen.dark) {
        seen.flash = flash(rows_, width_, height_);
        seen.number = media_gen::read_frame_number(rows_, width_, height_);
    }
    if (seen.number) {
        ++numbered_;
    }
    if (keeping_) {
        frames_.push_back(seen);
    }
}

} // namespace playback_bench
