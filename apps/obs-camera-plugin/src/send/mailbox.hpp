// Hands the latest of something from one thread to another: a newer one
// replaces an unread older one, and the reader takes it out.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace obs_camera_plugin::send {

template <class T> class Mailbox {
  public:
    // Replaces what is waiting; the replaced one is released here, on the
    // publishing thread.
    void publish(std::shared_ptr<T> item) { slot_.store(std::move(item)); }

    // What is waiting, leaving the mailbox empty; null when it was empty.
    std::shared_ptr<T> take() { return slot_.exchange(nullptr); }

    void clear() { slot_.store(nullptr); }

  private:
    // Libstdc++ has had std::atomic<std::shared_ptr> since GCC 12.
    std::atomic<std::shared_ptr<T>> slot_;
};

} // namespace obs_camera_plugin::send
