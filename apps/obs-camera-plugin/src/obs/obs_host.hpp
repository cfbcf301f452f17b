// Hands decoded pictures and sound to OBS.
#pragma once

#include "camera_protocol/pacing.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <obs.h>
#include <span>
#include <vector>

namespace obs_camera_plugin {

// Outputs the picture's own planes as an asynchronous frame with the given
// timestamp; false when its layout cannot be shown.
bool output_picture(obs_source_t* source, const decode::Image& image, std::uint64_t timestamp_ns);

// Outputs interleaved float samples where `placement` puts them: frames of
// silence in front, or frames cut from the front. `scratch` is reused.
void output_sound(obs_source_t* source, std::span<const float> samples, std::uint32_t channels,
                  std::uint32_t sample_rate, const camera_protocol::Placement& placement,
                  std::vector<float>& scratch);

// Blanks the source.
void output_blank(obs_source_t* source);

// OBS's clock in microseconds.
std::uint64_t obs_now_us();

} // namespace obs_camera_plugin
