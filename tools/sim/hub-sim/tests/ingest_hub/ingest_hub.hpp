// hub-sim run in-process for another component's tests (the camera sender,
// the send filter's session): a free port of its own and its ingest log in a
// file of its own, read back line by line.
#pragma once

#include "ingest_log_reader.hpp"
#include "options.hpp"
#include "running_simulator.hpp"
#include "server.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hub_sim::testing {

class IngestHub {
  public:
    // `arguments` are hub-sim's options besides the port and the log.
    explicit IngestHub(std::vector<std::string> arguments = {})
        : log_path_("/tmp/ingest-hub-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter_++) + ".csv") {
        arguments.insert(arguments.end(), {"--port", "0", "--ingest-log", log_path_});
        auto options = parse_options(arguments);
        EXPECT_TRUE(options) << options.error();
        if (options) {
            server_ = std::make_unique<sim_common::testing::RunningSimulator<Server>>(
                std::move(*options));
        }
    }
    IngestHub(const IngestHub&) = delete;
    IngestHub& operator=(const IngestHub&) = delete;
    ~IngestHub() {
        server_.reset();
        std::remove(log_path_.c_str());
    }

    std::uint16_t port() const { return server_->port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string base_url() const { return "http://" + address(); }

    // The log's lines with `message`, or all of them when it is empty.
    std::vector<Logged> log(const std::string& message = "") const {
        return read_ingest_log(log_path_, message);
    }

    // Whether `count` lines with `message` are in the log within `limit`.
    bool wait_for(const std::string& message, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log(message).size() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    static inline int counter_ = 0;
    std::string log_path_;
    std::unique_ptr<sim_common::testing::RunningSimulator<Server>> server_;
};

} // namespace hub_sim::testing
