/*
 * Runs fetch jobs one at a time on a thread started on demand, with a single slot for the job that
 * comes next. want fills the slot and run empties it. running_ changes only under the lock, so
 * while it is set the thread is sure to look at the slot once more before it ends.
 */
#include "camera/listing_fetch.hpp"

#include "camera_protocol/threads.hpp"

namespace obs_camera_plugin {

ListingFetch::~ListingFetch() {
    quit_.store(true);
    std::thread finishing;
    {
        std::lock_guard guard(lock_);
        next_.reset();
        // The thread is moved out and joined without the lock, because run needs that lock to see
        // that it must return.
        finishing = std::move(thread_);
    }
    if (finishing.joinable()) {
        finishing.join();
    }
}

bool ListingFetch::want(Job job) {
    std::lock_guard guard(lock_);
    next_ = std::move(job);
    if (running_ || quit_.load()) {
        return true;
    }
    // The last thread has told it is done under this lock; all it does after
    // is return, so the join is short.
    if (thread_.joinable()) {
        thread_.join();
    }
    auto started = camera_protocol::start_thread("brannovale-list", [this] { run(); });
    if (!started) {
        next_.reset();
        return false;
    }
    thread_ = std::move(started).value();
    running_ = true;
    return true;
}

void ListingFetch::run() {
    const camera_protocol::Cancelled cancelled = [this] { return quit_.load(); };
    while (true) {
        Job job;
        {
            std::lock_guard guard(lock_);
            if (!next_ || quit_.load()) {
                running_ = false;
                return;
            }
            job = std::move(*next_);
            next_.reset();
        }
        job(cancelled);
    }
}

} // namespace obs_camera_plugin
