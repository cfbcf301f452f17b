// Named threads started without exceptions escaping, and a set of threads
// that its owner joins.
#pragma once

#include "camera_protocol/expected.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camera_protocol {

// Starts `body` on a new thread named `name`; the system's error text when
// the thread cannot be started.
Expected<std::thread, std::string> start_thread(const char* name, std::function<void()> body);

// Names the calling thread. Linux keeps at most 15 bytes of a thread name, so
// longer names are cut there.
void name_this_thread(const char* name);

// Threads started by one owner and joined by it: finished ones when it reaps
// them, all of them when it stops or drops the set. None of the threads may
// reap, stop or drop the set it belongs to, since no thread can join itself.
class ThreadSet {
  public:
    ThreadSet() = default;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    ~ThreadSet();

    // Starts `body` on a thread named `name`; the system's error text when it
    // cannot be started.
    Expected<void, std::string> start(const char* name, std::function<void()> body);
    // Joins the threads whose body has returned.
    void reap();
    // Joins every thread, waiting for those still running.
    void join_all();
    // Threads not yet joined.
    std::size_t size() const;

  private:
    struct RunningThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    // Joined outside the lock, so that starting and counting never wait for a
    // thread to end.
    static void join(std::vector<RunningThread>& threads);

    mutable std::mutex threads_lock_;
    std::vector<RunningThread> threads_;
};

} // namespace camera_protocol
