// A simulator (hub-sim's Server, phone-sim's Phone) run in-process on a thread
// of its own for a test, with its log lines collected; stopped and joined
// when the object goes.
#pragma once

#include "sim_common/log.hpp"
#include "sim_common/simulator_main.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim_common::testing {

class LogLines {
  public:
    Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    bool contains(std::string_view part) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Whether a line holding `part` comes within `timeout`.
    bool wait_for(std::string_view part, std::chrono::milliseconds timeout) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!contains(part)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// `Simulator` has open(options, log) giving a Result of a unique_ptr, port()
// and run(const std::atomic<bool>& stop).
template <class Simulator> class RunningSimulator {
  public:
    // Every log line is kept, and also given to `observe` (when set) on the
    // simulator's thread that wrote it.
    template <class Options> explicit RunningSimulator(Options options, Log observe = {}) {
        quiet_encoders();
        Log log = lines_.log();
        if (observe) {
            log = [keep = std::move(log), observe = std::move(observe)](const std::string& line) {
                keep(line);
                observe(line);
            };
        }
        auto simulator = Simulator::open(std::move(options), std::move(log));
        if (!simulator) {
            ADD_FAILURE() << simulator.error();
            return;
        }
        simulator_ = std::move(simulator).value();
        thread_ = std::thread([this] { simulator_->run(stop_); });
    }
    ~RunningSimulator() { stop(); }
    RunningSimulator(const RunningSimulator&) = delete;
    RunningSimulator& operator=(const RunningSimulator&) = delete;

    bool running() const { return simulator_ != nullptr; }
    // Only while running().
    Simulator& simulator() { return *simulator_; }
    std::uint16_t port() const { return simulator_->port(); }
    void request_stop() { stop_.store(true); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool logged(std::string_view part) const { return lines_.contains(part); }
    bool wait_logged(std::string_view part,
                     std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
        return lines_.wait_for(part, timeout);
    }

  private:
    LogLines lines_;
    std::unique_ptr<Simulator> simulator_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace sim_common::testing
