// One real libobs per in-process test program, with this program's own copy
// of the engine's source types registered, so tests can reach the records
// behind OBS's sources and install a direct service of their own.
#pragma once

#include "base/lib.hpp"
#include "direct/direct.hpp"
#include "obs/module_text.hpp"
#include "obs/obs_host.hpp"
#include "obs/registration.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/log_capture.hpp"

#include <gtest/gtest.h>
#include <util/text-lookup.h>

namespace obs_camera_plugin::testing {

class InProcessObs : public ::testing::Environment {
  public:
    void SetUp() override {
        obs_harness::capture_log();
        auto failed = obs_harness::Obs::start({});
        ASSERT_FALSE(failed.has_value()) << *failed;
        connect_to_obs(nullptr);
        // The module's English texts, looked up as OBS does for the loaded module.
        english_ = text_lookup_create(BRANNOVALE_DATA_DIR "/locale/en-US.ini");
        ASSERT_NE(english_, nullptr);
        set_text_lookup(english);
        register_sources();
    }
    void TearDown() override {
        direct::stop_direct();
        obs_harness::Obs::shutdown();
        set_text_lookup(nullptr);
        text_lookup_destroy(english_);
    }

  private:
    static const char* english(const char* key) {
        const char* text = key;
        text_lookup_getstr(english_, key, &text);
        return text;
    }

    static inline lookup_t* english_ = nullptr;
};

inline int run_inproc_tests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new InProcessObs());
    return RUN_ALL_TESTS();
}

} // namespace obs_camera_plugin::testing
