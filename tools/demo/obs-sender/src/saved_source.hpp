// The sending source as OBS keeps it in a scene collection: saved to a JSON
// file when the program ends and loaded from it, filters included, when it
// starts again, so the source keeps its identity across runs.
#pragma once

#include <filesystem>
#include <obs.hpp>
#include <optional>
#include <string>

namespace obs_sender {

// Loads the source saved in `path`; none when there is no such file.
OBSSourceAutoRelease load_source(const std::filesystem::path& path);

// Saves the source with its filters; an error text when it cannot.
std::optional<std::string> save_source(obs_source_t* source, const std::filesystem::path& path);

} // namespace obs_sender
