// hub-sim's Server run in-process for a test: a free port and one-second loops.
#pragma once

#include "running_simulator.hpp"
#include "server.hpp"

namespace hub_sim::testing {

class RunningServer : public sim_common::testing::RunningSimulator<Server> {
  public:
    explicit RunningServer(Options options) : RunningSimulator(quick(std::move(options))) {}

  private:
    static Options quick(Options options) {
        options.port = 0;
        options.loop_seconds = 1;
        return options;
    }
};

} // namespace hub_sim::testing
