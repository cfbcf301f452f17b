// What the live playback measurements share: camera sources of the loaded
// module watch hub simulators inside libobs, and their timing logs, OBS's
// output and the worker threads' CPU times are read back. Each measurement has
// its own file: one camera (single_camera.hpp), several at once (sweep.hpp).
#pragma once

#include "core.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace playback_bench {

struct LiveSetup {
    std::filesystem::path log_folder; // the module's configuration folder
    double warmup_s = 2;
    double window_s = 10;
    std::uint32_t loop_pictures = 60; // length of the simulator's loop
    // Where to write what OBS's output showed, when set.
    std::optional<std::filesystem::path> keep_folder;
    // Several cameras: whether their sources are in the program scene
    // (rendered) or only exist (ticked, never rendered).
    bool in_program = false;
};

} // namespace playback_bench
