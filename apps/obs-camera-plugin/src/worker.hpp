// The loop each input source's worker thread runs.
#pragma once

#include "hub/watch.hpp"
#include "shared.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace obs_camera_plugin::worker {

void run_camera(std::shared_ptr<CameraShared> shared, std::filesystem::path config_dir);
void run_replay(std::shared_ptr<ReplayShared> shared);

// Opens a watch that another thread can interrupt: none when the source is
// stopping or its settings changed meanwhile.
template <class S>
hub::Result<std::optional<hub::Watch>> connect(Shared<S>& shared, const hub::Target& target,
                                               const std::string& url, std::uint64_t generation);

} // namespace obs_camera_plugin::worker
