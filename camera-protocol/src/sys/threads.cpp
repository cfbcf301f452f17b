#include "camera_protocol/threads.hpp"

#include <pthread.h>
#include <string>
#include <string_view>
#include <system_error>

namespace camera_protocol {

#ifndef __APPLE__
namespace {

void name_thread(std::thread& thread, const char* name) {
    std::string cut(std::string_view(name).substr(0, 15));
    pthread_setname_np(thread.native_handle(), cut.c_str());
}

} // namespace
#endif

void name_this_thread(const char* name) {
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    std::string cut(std::string_view(name).substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

Expected<std::thread, std::string> start_thread(const char* name, std::function<void()> body) {
    // std::thread reports a refused thread by throwing; turn that into a value here.
    try {
        // The thread names itself before its body runs, so the body always
        // sees its name.
        std::thread thread([name = std::string(name), body = std::move(body)] {
            name_this_thread(name.c_str());
            body();
        });
#ifndef __APPLE__
        // Named from here too, so that the name is there once start_thread
        // returns (only a thread itself can take a name on macOS).
        name_thread(thread, name);
#endif
        return thread;
    } catch (const std::system_error& error) {
        return unexpected(std::string(error.code().message()));
    }
}

// --- ThreadSet -------------------------------------------------------------------

ThreadSet::~ThreadSet() {
    join_all();
}

void ThreadSet::join(std::vector<RunningThread>& threads) {
    for (RunningThread& each : threads) {
        if (each.thread.joinable()) {
            each.thread.join();
        }
    }
}

Expected<void, std::string> ThreadSet::start(const char* name, std::function<void()> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = start_thread(name, [body = std::move(body), finished] {
        body();
        finished->store(true);
    });
    if (!started) {
        return unexpected(std::move(started).error());
    }
    std::lock_guard guard(threads_lock_);
    threads_.push_back(RunningThread{std::move(started).value(), std::move(finished)});
    return {};
}

void ThreadSet::reap() {
    std::vector<RunningThread> finished;
    {
        std::lock_guard guard(threads_lock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished->load()) {
                finished.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    join(finished);
}

void ThreadSet::join_all() {
    std::vector<RunningThread> all;
    {
        std::lock_guard guard(threads_lock_);
        all = std::move(threads_);
        threads_.clear();
    }
    join(all);
}

std::size_t ThreadSet::size() const {
    std::lock_guard guard(threads_lock_);
    return threads_.size();
}

} // namespace camera_protocol
