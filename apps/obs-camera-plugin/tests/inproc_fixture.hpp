// One real libobs per in-process test program, with this program's own copy
// of the engine's source types registered, so tests can reach the records
// behind OBS's sources and install a direct service of their own.
#pragma once

#include "direct/direct.hpp"
#include "lib.hpp"
#include "obs/obs_host.hpp"
#include "obs/registration.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/log_capture.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::testing {

class InProcessObs : public ::testing::Environment {
  public:
    void SetUp() override {
        obs_harness::capture_log();
        auto failed = obs_harness::Obs::start({});
        ASSERT_FALSE(failed.has_value()) << *failed;
        connect_to_obs(nullptr);
        register_sources();
    }
    void TearDown() override {
        direct::stop_direct();
        obs_harness::Obs::shutdown();
    }
};

inline int run_inproc_tests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new InProcessObs());
    return RUN_ALL_TESTS();
}

} // namespace obs_camera_plugin::testing
