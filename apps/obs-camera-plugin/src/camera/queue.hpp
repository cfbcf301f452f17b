// The worker's short queue of decoded pictures ahead of the hand-off.
#pragma once

#include "camera/timing.hpp"
#include "camera_protocol/pacing.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <deque>
#include <optional>

namespace obs_camera_plugin::camera {

struct ReadyPicture {
    decode::Image picture;
    Stamps stamps;
};

using ReadyQueue = std::deque<ReadyPicture>;

namespace queue {

struct Schedule {
    bool valid = false;       // whether the hold had any sample
    std::int64_t hold_us = 0; // hold time: due = capture + hold
    std::uint64_t due_us = 0;
};

// Gives a picture decoded at `decoded_us` its due time on OBS's clock. Due
// times never go backwards: `previous_due_us` is the floor.
Schedule schedule(camera_protocol::Hold& hold, std::uint64_t capture_us, std::uint64_t decoded_us,
                  std::uint64_t previous_due_us);

// Drops stale pictures (a later one is already due), then thins the queue to
// `limit` pictures by removing the interior picture whose neighbours lie
// closest together; the first and last are never thinned. Every removed
// picture gets a timing log row. Item is anything with `stamps`.
template <class Item>
void trim(std::deque<Item>& ready, std::size_t limit, std::uint64_t now_us,
          std::optional<TimingLog>& log) {
    while (ready.size() >= 2 && ready[1].stamps.due_us <= now_us) {
        row(log, ready.front().stamps, std::nullopt);
        ready.pop_front();
    }
    while (ready.size() > limit && ready.size() >= 3) {
        std::size_t thinnest = 1;
        std::uint64_t smallest = ready[2].stamps.due_us - ready[0].stamps.due_us;
        for (std::size_t k = 2; k + 1 < ready.size(); ++k) {
            std::uint64_t gap = ready[k + 1].stamps.due_us - ready[k - 1].stamps.due_us;
            if (gap < smallest) {
                smallest = gap;
                thinnest = k;
            }
        }
        row(log, ready[thinnest].stamps, std::nullopt);
        ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(thinnest));
    }
}

// How many pictures may be queued ahead at a frame rate: ceil(fps / 5) + 1,
// with fps limited to 1..60.
std::size_t keep_for(std::uint16_t fps);

} // namespace queue
} // namespace obs_camera_plugin::camera
