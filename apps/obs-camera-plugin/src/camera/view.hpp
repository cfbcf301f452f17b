// What a camera source's properties view shows: the picker's rows and the
// status line, with the text as the view needs it.
#pragma once

#include "camera/camera_source_state.hpp"
#include "camera/picker_rows.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace obs_camera_plugin {

struct CameraView {
    std::vector<PickerRow> rows;
    std::string status;
};

// The picker's rows, worded with `texts`, and the status line for a camera
// source (or for none, when the host asks for the view of the type). Shows the
// last listing fetched for the source's current settings and reads nothing
// from the network: when that listing is missing or older than
// listing_fresh_for_us, or `fetch_now` says so, the source's listing fetch
// asks the hub on its own thread and, when the answer changes what the view
// shows, has the view rebuilt. The view of the type lists the direct phones
// alone.
CameraView camera_view(CameraSourceState* shared, const PickerTexts& texts, bool fetch_now = false);

// How long a fetched listing is shown before a view build asks for it again.
inline constexpr std::uint64_t listing_fresh_for_us = 2'000'000;

// Longest picker label and status line, in characters, before they are cut.
inline constexpr std::size_t picker_label_max_characters = 250;
inline constexpr std::size_t status_max_characters = 300;

// The text as the properties view shows it: one line (control characters as
// spaces, cut to status_max_characters), and a text holding "<" escaped and
// marked as rich text so that it is shown literally.
std::string status_markup(std::string_view text);

} // namespace obs_camera_plugin
