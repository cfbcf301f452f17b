// The properties views of the two input sources and the status line.
#pragma once

#include "shared.hpp"

#include <obs.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obs_camera_plugin {

template <class S> struct Source;

struct PickerRow {
    std::string label;
    std::string value;
};

struct CameraView {
    std::vector<PickerRow> rows;
    std::string status;
};

// The picker's rows and the status line for a camera source (or for none,
// when OBS asks for the properties of the type).
CameraView camera_properties(CameraShared* shared);

// Shows `text` as the source's status line (the default of "status").
void set_status_default(obs_source_t* source, std::string_view text);
// The text as the properties view shows it: NUL bytes as spaces, and a text
// holding "<" escaped and marked as rich text so that it is shown literally.
std::string status_markup(std::string_view text);

obs_properties_t* get_properties(Source<Settings>* record);
obs_properties_t* replay_properties(Source<hub::Target>* record);
void fill_camera_properties(obs_property_t* list, Source<Settings>* record);
bool refresh_camera(obs_properties_t* props, obs_property_t* property, void* data);
bool camera_picked(obs_properties_t* props, obs_property_t* property, obs_data_t* settings);

} // namespace obs_camera_plugin
