// The hub's listing for a camera source's properties view, fetched on a
// thread of its own: the view is built on the host's window thread, which
// must never wait for the network.
#pragma once

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace obs_camera_plugin {

class ListingFetch {
  public:
    // A fetch and what is done with its answer, run on the fetching thread;
    // it gives up soon after `cancelled` says so.
    using Job = std::function<void(const camera_protocol::Cancelled& cancelled)>;

    ListingFetch() = default;
    ListingFetch(const ListingFetch&) = delete;
    ListingFetch& operator=(const ListingFetch&) = delete;
    // Gives up the running job and joins the thread.
    ~ListingFetch();

    // Runs `job` soon: at once on a new thread when none runs, else after the
    // running one, in place of any job that waits. False when no thread could
    // be started.
    bool want(Job job);

  private:
    void run();

    std::mutex lock_; // a leaf; never held while a job runs
    std::optional<Job> next_;
    bool running_ = false;
    std::thread thread_;
    std::atomic<bool> quit_{false};
};

} // namespace obs_camera_plugin
