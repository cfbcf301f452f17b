// One real libobs per test program, with the built module loaded.
#pragma once

#include "obs_harness/harness.hpp"
#include "obs_harness/log_capture.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace obs_camera_plugin::testing {

class ObsEnvironment : public ::testing::Environment {
  public:
    // Variables to set before the module loads (it reads them at load).
    explicit ObsEnvironment(std::vector<std::pair<std::string, std::string>> environment = {})
        : environment_(std::move(environment)) {}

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
};

} // namespace obs_camera_plugin::testing
