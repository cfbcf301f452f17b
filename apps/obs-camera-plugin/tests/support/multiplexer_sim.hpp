// usbmux-sim's own multiplexer, run in-process on a Unix socket in a private
// folder for the cable follower's tests. The test plugs phones in and out and
// hangs up on listeners through it; what the tests look at (Listen
// connections, Connect requests and when they came) is read from its log
// lines.
#pragma once

#include "direct/direct.hpp"
#include "temp_folder.hpp"

#include "multiplexer.hpp"
#include "running_simulator.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {

class MultiplexerSim {
  public:
    using Clock = std::chrono::steady_clock;

    // A phone on the bus, unplugged until `plug`. Its camera app is reached
    // at 127.0.0.1:app_port; a port nothing listens on plays an app that is
    // not running.
    static usbmux_sim::PhoneSetup phone(std::uint64_t device, const std::string& serial,
                                        std::uint16_t app_port,
                                        const std::string& connection = "USB");

    // Fails the test (and listens nowhere) when usbmux-sim cannot start.
    explicit MultiplexerSim(std::vector<usbmux_sim::PhoneSetup> phones);
    MultiplexerSim(const MultiplexerSim&) = delete;
    MultiplexerSim& operator=(const MultiplexerSim&) = delete;

    const std::string& path() const { return path_; }
    // Opens a connection to this multiplexer and counts it.
    direct::OpenFn open();

    void plug(std::uint64_t device);
    void unplug(std::uint64_t device);
    // Reports a phone plugged in as attached again, now with `serial`.
    void announce(std::uint64_t device, const std::string& serial);
    // Ends every Listen connection, as a multiplexer that goes away does.
    void hang_up();

    int opens();
    // Listen requests, and Listen connections that have ended.
    int listens();
    int listens_ended();
    // When each Connect for the device came.
    std::vector<Clock::time_point> connects(std::uint64_t device);
    // The PortNumber of every Connect request, as sent.
    std::vector<std::uint64_t> ports();

  private:
    void take(const std::string& line);
    void apply(usbmux_sim::Command command);

    TempFolder folder_{"brannovale-usbmux"};
    std::string path_;

    std::mutex lock_;
    int opens_ = 0;
    int listens_ = 0;
    int listens_ended_ = 0;
    std::map<std::uint64_t, std::vector<Clock::time_point>> connects_;
    std::vector<std::uint64_t> ports_;

    // Last, so that it stops before the records its lines go to.
    std::optional<sim_common::testing::RunningSimulator<usbmux_sim::Multiplexer>> multiplexer_;
};

} // namespace obs_camera_plugin::testing
