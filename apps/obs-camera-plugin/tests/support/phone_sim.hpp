// phone-sim's own phone, run in-process on 127.0.0.1 for the direct service's
// tests. What the tests look at (connections, the answers to its upgrade
// requests, how its admitted connections ended) is read from its log lines.
#pragma once

#include "phone.hpp"
#include "running_simulator.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {

class PhoneSim {
  public:
    struct Options {
        std::string name = "Phone";
        std::optional<std::string> id{}; // none: the request names no camera
        bool stream = false;             // once admitted, stream a camera
        bool silent = false;             // take the connection and never ask to stream
    };

    // Fails the test (and listens nowhere) when phone-sim cannot start.
    explicit PhoneSim(Options options);
    PhoneSim(const PhoneSim&) = delete;
    PhoneSim& operator=(const PhoneSim&) = delete;

    std::uint16_t port() const;

    int connections();
    // The status line of every answer to the upgrade request.
    std::vector<std::string> answers();
    // How each admitted connection ended: the close code the plug-in sent,
    // 0 for a close frame without a code, -1 without a close frame.
    std::vector<int> closes();

    bool wait_connections(int count, std::chrono::milliseconds limit);
    bool wait_answers(std::size_t count, std::chrono::milliseconds limit);
    bool wait_closes(std::size_t count, std::chrono::milliseconds limit);

  private:
    void take(const std::string& line);

    std::mutex lock_;
    std::condition_variable changed_;
    int connections_ = 0;
    std::vector<std::string> answers_;
    std::vector<int> closes_;
    std::map<std::uint64_t, int> close_codes_; // by connection, until it is gone

    // Last, so that it stops before the records its lines go to.
    std::optional<sim_common::testing::RunningSimulator<phone_sim::Phone>> phone_;
};

} // namespace obs_camera_plugin::testing
