// A camera or replay source as the engine runs it: the state its host
// callbacks share with its worker thread, and that thread, started when the
// source is made and joined when it goes away.
#pragma once

#include "core/host.hpp"
#include "core/source_state.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace obs_camera_plugin {

template <class S> class Input {
  public:
    using Run = std::function<void(std::shared_ptr<Shared<S>>)>;

    // Starts `run` on a thread named `thread_name`; a thread that cannot be
    // started is logged and the source stays blank.
    Input(std::shared_ptr<Host> host, S settings, std::uint64_t frame_interval_us,
          const char* thread_name, Run run);
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // Stops the worker and joins it.
    ~Input();

    // New settings: the worker starts over with them when they differ.
    void update(S settings);
    // Whether the source is shown in the program (on air).
    void set_active(bool on) { shared_->set_active(on); }
    // Once per rendered frame, on the host's video thread.
    void tick(std::uint64_t frame_time_ns, std::uint64_t frame_interval_ns) {
        shared_->stage().frame(frame_time_ns, frame_interval_ns);
    }

    Shared<S>& shared() const { return *shared_; }

  private:
    std::shared_ptr<Shared<S>> shared_;
    std::thread thread_; // not joinable when it could not be started
};

using CameraInput = Input<Settings>;
using ReplayInput = Input<hub::Target>;

// A camera source whose worker keeps its timing logs in `config_dir`.
std::unique_ptr<CameraInput> start_camera(std::shared_ptr<Host> host, Settings settings,
                                          std::uint64_t frame_interval_us,
                                          std::filesystem::path config_dir);
std::unique_ptr<ReplayInput> start_replay(std::shared_ptr<Host> host, hub::Target settings,
                                          std::uint64_t frame_interval_us);

} // namespace obs_camera_plugin
