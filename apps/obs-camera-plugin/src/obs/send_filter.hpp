// The send filter as OBS sees it: its record, settings and callbacks.
#pragma once

#include <mutex>
#include <obs.h>
#include <obs.hpp>
#include <string>

namespace obs_camera_plugin::send {

// Guarded by the filter's lock.
struct Inner {
    std::string hub;
    std::string hub_id;
};

// The record OBS hands back to every callback of a send filter.
struct Filter {
    obs_source_t* source = nullptr; // the filter's own source; not owned
    std::mutex lock;
    Inner inner;
    OBSSignal enable_signal;
};

const char* get_name(void* type_data);
void get_defaults(obs_data_t* settings);
void* create(obs_data_t* settings, obs_source_t* source);
void destroy(Filter& filter);
void update(Filter& filter, obs_data_t* settings);
obs_properties_t* get_properties(Filter* filter);
void video_render(Filter& filter, gs_effect_t* effect);
gs_color_space color_space(Filter& filter, size_t count, const gs_color_space* preferred);
void filter_remove(Filter& filter, obs_source_t* parent);
void enabled(Filter& filter, calldata_t* data);

} // namespace obs_camera_plugin::send
