// The per-instance callbacks of the camera and replay sources.
#pragma once

#include "shared.hpp"

#include <memory>
#include <obs.h>
#include <thread>

namespace obs_camera_plugin {

// The record OBS hands back to every callback of an input source.
template <class S> struct Source {
    std::shared_ptr<Shared<S>> shared;
    void (*tick)(void*, float) = nullptr;
    std::thread thread; // not joinable when it could not be started
};

using CameraSource = Source<Settings>;
using ReplaySource = Source<hub::Target>;

void* create(obs_data_t* settings, obs_source_t* source);
void* create_replay(obs_data_t* settings, obs_source_t* source);
template <class S> void destroy(Source<S>& record);
void update(CameraSource& record, obs_data_t* settings);
void update_replay(ReplaySource& record, obs_data_t* settings);
void activate(CameraSource& record);
void deactivate(CameraSource& record);
template <class S> void tick(Source<S>& record, float elapsed_seconds);

} // namespace obs_camera_plugin
