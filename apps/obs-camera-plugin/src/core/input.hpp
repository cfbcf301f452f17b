// A camera or replay source as the engine runs it: the state its host
// callbacks share with its worker thread, and that thread, started when the
// source is made and joined when it goes away.
#pragma once

#include "base/lib.hpp"
#include "camera_protocol/threads.hpp"
#include "core/host.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace obs_camera_plugin {

// State is the source's SourceState.
template <class State> class Input {
  public:
    using Settings = typename State::Settings;
    using Run = std::function<void(std::shared_ptr<State>)>;

    // Starts `run` on a thread named `thread_name`; a thread that cannot be
    // started is logged and the source stays blank.
    Input(std::shared_ptr<Host> host, Settings settings, std::uint64_t frame_interval_us,
          const char* thread_name, Run run)
        : shared_(
              std::make_shared<State>(std::move(host), std::move(settings), frame_interval_us)) {
        auto started = camera_protocol::start_thread(
            thread_name, [shared = shared_, run = std::move(run)] { run(shared); });
        if (started) {
            thread_ = std::move(started).value();
        } else {
            shared_->host().log(log_error, "could not start: " + started.error());
        }
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // Stops the worker and joins it.
    ~Input() {
        shared_->stop();
        shared_->interrupt();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // New settings: the worker starts over with them when they differ.
    void update(Settings settings) {
        shared_->set(std::move(settings));
        shared_->wake();
    }
    // Whether the source is shown in the program (on air).
    void set_active(bool on) { shared_->set_active(on); }
    // Once per rendered frame, on the host's video thread.
    void tick(std::uint64_t frame_time_ns, std::uint64_t frame_interval_ns) {
        shared_->stage().frame(frame_time_ns, frame_interval_ns);
        shared_->flush_view();
    }

    State& shared() const { return *shared_; }

  private:
    std::shared_ptr<State> shared_;
    std::thread thread_; // not joinable when it could not be started
};

} // namespace obs_camera_plugin
