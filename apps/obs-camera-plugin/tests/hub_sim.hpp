// The hub simulator for a test.
#pragma once

#include "sim_process.hpp"

namespace obs_camera_plugin::testing {

class HubSim : public SimProcess {
  public:
    explicit HubSim(std::vector<std::string> arguments, int port = 0)
        : SimProcess(HUB_SIM_PATH, std::move(arguments), port) {}
};

} // namespace obs_camera_plugin::testing
