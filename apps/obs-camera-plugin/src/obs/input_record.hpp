// The per-instance callbacks of the camera and replay sources: each one hops
// into the source's engine.
#pragma once

#include "camera/camera_input.hpp"
#include "replay/replay_input.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <obs.h>

namespace obs_camera_plugin {

// The record OBS hands back to every callback of an input source.
// State is the source's SourceState.
template <class S> struct InputRecord {
    obs_source_t* source = nullptr; // not owned
    std::unique_ptr<Input<S>> input;
    // The longest run of the tick on OBS's video thread so far, in
    // nanoseconds; written by that thread only, read by the source's
    // "get_longest_tick" procedure (out int ns).
    std::atomic<std::int64_t> longest_tick_ns{0};
};

using CameraRecord = InputRecord<CameraSourceState>;
using ReplayRecord = InputRecord<ReplaySourceState>;

void* create_camera(obs_data_t* settings, obs_source_t* source);
void* create_replay(obs_data_t* settings, obs_source_t* source);
template <class S> void destroy(InputRecord<S>& record);
void update_camera(CameraRecord& record, obs_data_t* settings);
void update_replay(ReplayRecord& record, obs_data_t* settings);
void activate(CameraRecord& record);
void deactivate(CameraRecord& record);

} // namespace obs_camera_plugin
