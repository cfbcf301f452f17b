// Opening a watch through the hub that the source's other threads can break.
#pragma once

#include "core/source_state.hpp"
#include "hub/target.hpp"
#include "hub/watch.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace obs_camera_plugin::source {

// Opens a watch of `url` and registers it as the source's reading, so that a
// stop or a settings change breaks its reads. None when the source is
// stopping or its settings changed meanwhile.
template <class S>
Result<std::optional<hub::Watch>> open_watch(Shared<S>& shared, const hub::Target& target,
                                             const std::string& url, std::uint64_t generation);

} // namespace obs_camera_plugin::source
