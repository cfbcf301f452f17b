// One real libobs per test program, with the built module loaded.
#pragma once

#include "obs_harness/harness.hpp"
#include "obs_harness/log_capture.hpp"
#include "obs_harness/threads.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <obs.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace obs_camera_plugin::testing {

class ObsEnvironment : public ::testing::Environment {
  public:
    // Variables to set before the module loads (it reads them at load).
    // `speakers`: OBS's sound channels.
    explicit ObsEnvironment(std::vector<std::pair<std::string, std::string>> environment = {},
                            speaker_layout speakers = SPEAKERS_STEREO)
        : environment_(std::move(environment)), speakers_(speakers) {}

    void SetUp() override {
        for (const auto& [name, value] : environment_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        char pattern[] = "/tmp/brannovale-obs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        config_root = pattern;
        obs_harness::capture_log();
        obs_harness::Options options;
        options.config_root = config_root;
        options.speakers = speakers_;
        auto failed = obs_harness::Obs::start(options);
        ASSERT_FALSE(failed.has_value()) << *failed;
        failed = obs_harness::Obs::load_module(BRANNOVALE_MODULE_PATH);
        ASSERT_FALSE(failed.has_value()) << *failed;
    }

    void TearDown() override {
        obs_harness::Obs::shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(config_root, ignored);
    }

    static inline std::filesystem::path config_root;

  private:
    std::vector<std::pair<std::string, std::string>> environment_;
    speaker_layout speakers_;
};

// Polls `done` until it holds or `timeout` passes.
inline bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Source worker threads ("brannovale-camera", "brannovale-replay", cut to 15
// bytes by Linux) still running; the direct service's own threads are not
// counted, they live until the module unloads.
inline std::size_t source_workers() {
    return obs_harness::count_threads_named("brannovale-came") +
           obs_harness::count_threads_named("brannovale-repl");
}

// The source's status line as its properties view shows it.
using obs_harness::status_of;

// The test program's main: one libobs for all its tests.
inline int run_obs_tests(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> environment = {},
                         speaker_layout speakers = SPEAKERS_STEREO) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment(std::move(environment), speakers));
    return RUN_ALL_TESTS();
}

} // namespace obs_camera_plugin::testing
