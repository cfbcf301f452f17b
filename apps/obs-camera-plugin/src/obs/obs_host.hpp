// The engine's host, played by libobs: pictures and sound of one source go to
// OBS as asynchronous frames and audio, log lines to OBS's log.
#pragma once

#include "core/host.hpp"

#include <obs.h>
#include <obs.hpp>
#include <string_view>

struct obs_module;

namespace obs_camera_plugin {

class ObsHost final : public Host {
  public:
    // `source` is not owned: OBS keeps it alive while the source's record exists.
    explicit ObsHost(obs_source_t* source);

    std::uint64_t now_us() const override;
    void write_log(int level, std::string_view text) const override;
    bool show(const decode::Image& picture, std::uint64_t timestamp_ns) override;
    void blank() override;
    void play(const SoundBlock& sound) override;
    void refresh_view() override;

  private:
    obs_source_t* source_;
    OBSWeakSourceAutoRelease weak_source_;
};

// One line in OBS's log: "[brannovale-camera] <text>", made one line (see log_line).
void obs_log(int level, std::string_view text);

// Sends the module's log lines to OBS and, when OBS loaded us as `module`,
// keeps the module's files in OBS's folder for it (none: the temporary folder).
void connect_to_obs(obs_module* module);

// OBS's frame interval in microseconds.
std::uint64_t obs_frame_interval_us();

} // namespace obs_camera_plugin
