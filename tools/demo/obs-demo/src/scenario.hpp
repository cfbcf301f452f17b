// Where the demo's camera comes from: a camera of the hub simulator watched
// by role, or a phone simulator picked by its camera id with no hub at all,
// on the multiplexer simulator's cable (--direct) or announced by DNS-SD
// through a private avahi-daemon (--wifi).
#pragma once

#include "dnssd_sim/announcement.hpp"
#include "dnssd_sim/daemons.hpp"
#include "options.hpp"
#include "simulator.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace obs_demo {

// The camera's id in both cases, and its picture rate.
inline constexpr const char* CAMERA_ID = "cam1";
inline constexpr std::uint32_t CAMERA_FPS = 30;

struct Scenario {
    std::vector<Simulator> simulators;
    // --wifi: the private daemons and the phone's announcement.
    std::unique_ptr<dnssd_sim::Daemons> daemons;
    std::unique_ptr<dnssd_sim::Announcement> announcement;
    std::uint32_t loop_pictures = 0; // 0: the simulator did not say
    // The capture log's camera column for the pictures the source shows.
    std::string captured_camera = CAMERA_ID;
    // The camera source's settings besides "sound", and what it shows.
    std::vector<std::pair<std::string, std::string>> settings;
    std::string source_name;
    std::string shows;

    // Echoes what the simulators said since the last look.
    void relay();
    // Stops the simulators (and withdraws the announcement and stops the
    // daemons); their names, for the last line.
    std::string stop();
};

// Starts the simulators; the camera's frames go into `capture_log`. For
// --direct the module is pointed at the multiplexer simulator, for --wifi at
// the private system bus, through the environment, so this comes before the
// module loads.
media_gen::Result<Scenario> start_scenario(const Options& options,
                                           const std::filesystem::path& folder,
                                           const std::string& capture_log,
                                           const std::atomic<bool>& stop);

} // namespace obs_demo
