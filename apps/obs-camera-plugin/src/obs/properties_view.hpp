// The properties views of the two input sources and the status line.
#pragma once

#include "obs/input_record.hpp"

#include <obs.h>
#include <string_view>

namespace obs_camera_plugin {

// Shows `text` as the source's status line (the default of "status").
void set_status_default(obs_source_t* source, std::string_view text);

obs_properties_t* get_properties(CameraRecord* record);
obs_properties_t* replay_properties(ReplayRecord* record);
void fill_camera_properties(obs_property_t* list, CameraRecord* record, bool fetch_now = false);
bool refresh_camera(obs_properties_t* props, obs_property_t* property, void* data);
bool camera_picked(obs_properties_t* props, obs_property_t* property, obs_data_t* settings);

} // namespace obs_camera_plugin
