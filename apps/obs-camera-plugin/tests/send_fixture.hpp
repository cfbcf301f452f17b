// What the send filter's end-to-end tests share: hub-sim as a program, with
// what it ingests read back from its log, a filter that sends to it, and a
// test camera to send.
#pragma once

#include "hub_sim.hpp"
#include "ingest_log_reader.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/test_camera.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstddef>
#include <obs.hpp>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {

using hub_sim::testing::Logged;

// hub-sim as a program, its ingest log in a folder of the test's own.
class LoggedHub {
  public:
    LoggedHub(const std::string& hub_id, std::vector<std::string> arguments = {})
        : id_(hub_id), folder_("send-hub"), log_(folder_.file("ingest.csv")),
          hub_(with_log(hub_id, std::move(arguments), log_)) {}

    bool ready() const { return hub_.ready(); }
    const std::string& id() const { return id_; }
    std::string hub() const { return hub_.hub(); }
    int port() const { return hub_.port(); }

    // The ingest log's lines with `message`, or all of them, in order.
    std::vector<Logged> log(const std::string& message = "") const {
        return hub_sim::testing::read_ingest_log(log_, message);
    }
    std::size_t count(const std::string& message) const { return log(message).size(); }
    std::size_t sound_frames() const {
        const auto frames = log("frame");
        return static_cast<std::size_t>(std::count_if(
            frames.begin(), frames.end(), [](const Logged& frame) { return frame.track == 1; }));
    }
    std::size_t video_frames() const { return count("frame") - sound_frames(); }

  private:
    static std::vector<std::string> with_log(const std::string& hub_id,
                                             std::vector<std::string> arguments,
                                             const std::string& log) {
        arguments.insert(arguments.end(), {"--hub-id", hub_id, "--ingest-log", log});
        return arguments;
    }
    std::string id_;
    TempFolder folder_;
    std::string log_;
    HubSim hub_;
};

// A send filter on `parent` that sends to `hub`.
inline OBSSourceAutoRelease add_sending_filter(obs_source_t* parent, const LoggedHub& hub) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "hub_id", hub.id().c_str());
    OBSSourceAutoRelease filter = obs_source_create("brannovale_send", "send", settings, nullptr);
    obs_source_filter_add(parent, filter);
    return filter;
}

// A test camera (pictures and a tone) in the program scene.
inline OBSSourceAutoRelease add_test_camera(const char* name) {
    obs_harness::register_test_camera();
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "loop", 30);
    return obs_harness::Obs::add_source(obs_harness::TEST_CAMERA_ID, name, settings);
}

} // namespace obs_camera_plugin::testing
