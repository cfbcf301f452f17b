#include "obs/input_record.hpp"

#include "base/lib.hpp"
#include "obs/callback_bridge.hpp"
#include "obs/obs_host.hpp"
#include "obs/settings_data.hpp"

#include <chrono>

namespace obs_camera_plugin {
namespace {

// Runs on OBS's video thread, which must never wait for the network: its
// longest run is kept so that this can be watched from outside.
template <class S> void tick(InputRecord<S>& record, float) {
    const auto began = std::chrono::steady_clock::now();
    record.input->tick(obs_get_video_frame_time(), obs_get_frame_interval_ns());
    const std::int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - began)
                                  .count();
    if (took > record.longest_tick_ns.load(std::memory_order_relaxed)) {
        record.longest_tick_ns.store(took, std::memory_order_relaxed);
    }
}

template <class S> void longest_tick(InputRecord<S>& record, calldata_t* data) {
    calldata_set_int(data, "ns", record.longest_tick_ns.load(std::memory_order_relaxed));
}

// Pictures are paced by the engine, so OBS shows each as soon as it comes.
template <class S> std::unique_ptr<InputRecord<S>> prepare(obs_source_t* source) {
    obs_source_set_async_unbuffered(source, true);
    auto record = std::make_unique<InputRecord<S>>();
    record->source = source;
    return record;
}

// Registers the tick once the record is complete; the tick goes first on the
// way out so that none reaches a record that is going away.
template <class S> void* finish(std::unique_ptr<InputRecord<S>> record) {
    proc_handler_add(obs_source_get_proc_handler(record->source),
                     "void get_longest_tick(out int ns)", callback<&longest_tick<S>>, record.get());
    obs_add_tick_callback(callback<&tick<S>>, record.get());
    return record.release();
}

} // namespace

void* create_camera(obs_data_t* settings, obs_source_t* source) {
    auto record = prepare<CameraSourceState>(source);
    record->input = start_camera(std::make_shared<ObsHost>(source), read_settings(settings),
                                 obs_frame_interval_us(), config_dir());
    return finish(std::move(record));
}

void* create_replay(obs_data_t* settings, obs_source_t* source) {
    auto record = prepare<ReplaySourceState>(source);
    record->input = start_replay(std::make_shared<ObsHost>(source), read_replay(settings),
                                 obs_frame_interval_us());
    return finish(std::move(record));
}

template <class S> void destroy(InputRecord<S>& record) {
    obs_remove_tick_callback(callback<&tick<S>>, &record);
    delete &record;
}

void update_camera(CameraRecord& record, obs_data_t* settings) {
    record.input->update(read_settings(settings));
}

void update_replay(ReplayRecord& record, obs_data_t* settings) {
    record.input->update(read_replay(settings));
}

void activate(CameraRecord& record) {
    record.input->set_active(true);
}

void deactivate(CameraRecord& record) {
    record.input->set_active(false);
}

template void destroy(CameraRecord&);
template void destroy(ReplayRecord&);

} // namespace obs_camera_plugin
