#include "source.hpp"

#include "callbacks.hpp"
#include "lib.hpp"
#include "thread.hpp"
#include "worker.hpp"

namespace obs_camera_plugin {
namespace {

template <class S, class Run>
Source<S>* start(obs_source_t* source, S settings, const char* thread_name, Run run) {
    obs_source_set_async_unbuffered(source, true);
    auto record =
        new Source<S>{std::make_shared<Shared<S>>(source, std::move(settings)), nullptr, {}};
    auto started = start_thread(thread_name, [shared = record->shared, run] { run(shared); });
    if (started) {
        record->thread = std::move(started).value();
    } else {
        log(log_error, "could not start: " + started.error());
    }
    record->tick = callback<&tick<S>>;
    obs_add_tick_callback(record->tick, record);
    return record;
}

} // namespace

void* create(obs_data_t* settings, obs_source_t* source) {
    std::filesystem::path folder = config_dir();
    return start(source, read_settings(settings), "brannovale-camera",
                 [folder](std::shared_ptr<CameraShared> shared) {
                     worker::run_camera(std::move(shared), folder);
                 });
}

void* create_replay(obs_data_t* settings, obs_source_t* source) {
    return start(
        source, read_replay(settings), "brannovale-replay",
        [](std::shared_ptr<ReplayShared> shared) { worker::run_replay(std::move(shared)); });
}

template <class S> void destroy(Source<S>& record) {
    // The tick goes first so that no tick reaches a record that is going away.
    obs_remove_tick_callback(record.tick, &record);
    record.shared->stop();
    record.shared->interrupt();
    if (record.thread.joinable()) {
        record.shared->parker.unpark();
        record.thread.join();
    }
    delete &record;
}

void update(CameraSource& record, obs_data_t* settings) {
    record.shared->set(read_settings(settings));
    record.shared->parker.unpark();
}

void update_replay(ReplaySource& record, obs_data_t* settings) {
    record.shared->set(read_replay(settings));
    record.shared->parker.unpark();
}

void activate(CameraSource& record) {
    record.shared->set_active(true);
}

void deactivate(CameraSource& record) {
    record.shared->set_active(false);
}

template <class S> void tick(Source<S>& record, float) {
    record.shared->frame(obs_get_video_frame_time(), obs_get_frame_interval_ns());
}

template void destroy(CameraSource&);
template void destroy(ReplaySource&);
template void tick(CameraSource&, float);
template void tick(ReplaySource&, float);

} // namespace obs_camera_plugin
