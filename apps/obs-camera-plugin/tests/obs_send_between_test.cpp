// What one OBS sends plays in another: a send filter on a moving test source
// with a tone, in a second process, sends through hub-sim to a camera source
// here, which shows the pictures that process made and plays its tone; after
// a restart of that process its source is the same camera.
#include "hub_sim.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/child_process.hpp"
#include "obs_harness/test_camera.hpp"
#include "output_reading.hpp"
#include "support/temp_folder.hpp"
#include "tone_listener.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <obs.hpp>
#include <set>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {
namespace {

constexpr const char* HUB_ID = "hub-sim-9";

// obs-sender: the other OBS, with the filter on its test source.
class SendingObs {
  public:
    SendingObs(const HubSim& hub, const std::string& source_file, const std::string& capture_log,
               std::uint16_t first_number) {
        child_ = obs_harness::ChildProcess::start(
            OBS_SENDER_PATH, {"--module", BRANNOVALE_MODULE_PATH, "--hub", hub.hub(), "--hub-id",
                              HUB_ID, "--source", source_file, "--capture-log", capture_log,
                              "--first-number", std::to_string(first_number)});
        const std::string marker = "camera id: ";
        if (auto line = wait_for_line(marker, 30s)) {
            camera_id_ = line->substr(line->find(marker) + marker.size());
        }
    }
    const std::string& camera_id() const { return camera_id_; }

    std::optional<std::string> wait_for_line(const std::string& fragment,
                                             std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (child_ && Clock::now() < deadline) {
            auto line = child_->read_line(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (line && line->find(fragment) != std::string::npos) {
                return line;
            }
        }
        return std::nullopt;
    }

    // SIGTERM: it saves its source and shuts OBS down.
    bool stop() {
        if (!child_) {
            return false;
        }
        const bool saved = wait_for_saved();
        child_.reset();
        return saved;
    }

  private:
    bool wait_for_saved() {
        child_->send_signal(SIGTERM);
        const bool saved = wait_for_line("saved the source", 20s).has_value();
        child_->stop(10s);
        return saved;
    }

    std::optional<obs_harness::ChildProcess> child_;
    std::string camera_id_;
};

std::set<std::uint16_t> logged_numbers(const std::string& capture_log) {
    std::set<std::uint16_t> numbers;
    std::ifstream file(capture_log);
    std::string row;
    std::getline(file, row); // the header
    while (std::getline(file, row)) {
        const auto first = row.find(',');
        if (first != std::string::npos) {
            numbers.insert(static_cast<std::uint16_t>(std::stoul(row.substr(first + 1))));
        }
    }
    return numbers;
}

TEST(SendBetween, AnotherObsShowsThePicturesAndPlaysTheTone) {
    TempFolder folder("send-between");
    HubSim hub({"--hub-id", HUB_ID});
    ASSERT_TRUE(hub.ready());
    const std::string source_file = folder.file("source.json");
    const std::string first_log = folder.file("first.csv");

    std::optional<SendingObs> sender(std::in_place, hub, source_file, first_log, 0);
    const std::string id = sender->camera_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sender->wait_for_line("status: Sending to hub-sim", 30s));

    OBSDataAutoRelease watch = obs_data_create();
    obs_data_set_string(watch, "hub", hub.hub().c_str());
    obs_data_set_string(watch, "camera", id.c_str());
    obs_data_set_bool(watch, "sound", true);
    OBSSourceAutoRelease camera = obs_harness::Obs::add_source("brannovale_camera", "sent", watch);
    Listener listener(camera);
    ASSERT_TRUE(wait_until(20s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);

    // The pictures shown here are the ones made there, in order.
    const std::vector<std::uint16_t> shown = watch_output(10s, 6000ms);
    const std::set<std::uint16_t> made = logged_numbers(first_log);
    const std::set<std::uint16_t> distinct(shown.begin(), shown.end());
    EXPECT_GE(distinct.size(), 5u) << ::testing::PrintToString(shown);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    for (std::uint16_t number : distinct) {
        EXPECT_TRUE(made.count(number) == 1) << number << " was not made by the other OBS";
    }

    // And the tone sounds here: its pitch and level survive the trip.
    ASSERT_TRUE(wait_until(10s, [&] { return listener.full(); }));
    // Most blocks: a machine under load may drop or stretch some sound.
    EXPECT_GT(tone_share(listener.samples()), 0.6);

    // Restarted, the other OBS loads its source again: the same camera, whose
    // new pictures (numbered from 30000 on) play here.
    ASSERT_TRUE(sender->stop());
    const std::string second_log = folder.file("second.csv");
    sender.emplace(hub, source_file, second_log, 30000);
    EXPECT_EQ(sender->camera_id(), id);
    EXPECT_TRUE(wait_until(30s, [&] {
        const auto number = shown_number();
        return number && *number >= 30000 && logged_numbers(second_log).count(*number) == 1;
    }));
    EXPECT_TRUE(wait_until(10s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);

    obs_harness::Obs::remove_source(camera);
    EXPECT_TRUE(sender->stop());
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv,
                                                     {{"BRANNOVALE_CAMERA_CABLE", "0"}});
}
