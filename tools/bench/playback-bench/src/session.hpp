// What every measurement of this program starts from: libobs with the module
// loaded, its log, the camera the options ask for, and OBS's media source.
#pragma once

#include "options.hpp"
#include "simulator_process.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

// Sends libobs's log to this program: the module's errors are kept, other
// errors and warnings go to stderr, the rest is dropped.
void capture_obs_log();
// Gives libobs its own log back; the module's errors logged meanwhile, one
// note per distinct line.
std::vector<std::string> stop_obs_log();

// Runs libobs with the module loaded for as long as it lives.
class ObsSession {
  public:
    static std::optional<std::string> open(const Options& options,
                                           const std::filesystem::path& config_root,
                                           std::unique_ptr<ObsSession>& session);
    ~ObsSession();
    ObsSession(const ObsSession&) = delete;
    ObsSession& operator=(const ObsSession&) = delete;

  private:
    ObsSession() = default;
};

// Camera `number` of `codec` as the options describe it.
CameraSpec camera_spec(const Options& options, const std::string& codec, std::size_t number);

// Empty, or why OBS's media source cannot be played here (loads the
// obs-ffmpeg plug-in once).
std::string load_media_source(const Options& options);

} // namespace playback_bench
