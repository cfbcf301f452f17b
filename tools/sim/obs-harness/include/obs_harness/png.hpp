// Writes an RGBA picture as a PNG file, so a person can look at what OBS showed.
#pragma once

#include "obs_harness/harness.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace obs_harness {

// An error text when the file could not be written.
std::optional<std::string> write_png(const Picture& picture, const std::filesystem::path& path);

} // namespace obs_harness
