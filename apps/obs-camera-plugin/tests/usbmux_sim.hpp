// usbmux-sim run for a test: the stand-in for the USB multiplexer on a Unix
// socket in a private folder, whose phones the test plugs in and unplugs
// through a named pipe. Stopped, and its folder removed, when the object goes.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/usbmux_follow.hpp"
#include "obs_harness/child_process.hpp"
#include "temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace obs_camera_plugin::testing {

class UsbmuxSim {
  public:
    // `socket`: where it listens; empty, a socket in its own folder. A test
    // gives the socket of one that has gone to start another in its place.
    explicit UsbmuxSim(std::vector<std::string> arguments, std::string socket = {}) {
        if (!folder_.made()) {
            return;
        }
        socket_ = socket.empty() ? folder_.file("usbmuxd") : std::move(socket);
        const std::string commands = folder_.file("commands");
        // Opened for reading too, so that opening does not wait for the reader.
        if (::mkfifo(commands.c_str(), 0600) != 0 ||
            (commands_ = ::open(commands.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
            return;
        }
        arguments.insert(arguments.begin(), {"--socket", socket_, "--commands", commands});
        child_ = obs_harness::ChildProcess::start(USBMUX_SIM_PATH, arguments, true);
        ready_ = child_ && logged("listening on " + socket_, std::chrono::seconds(10));
    }
    ~UsbmuxSim() {
        child_.reset();
        if (commands_ >= 0) {
            ::close(commands_);
        }
    }
    UsbmuxSim(const UsbmuxSim&) = delete;
    UsbmuxSim& operator=(const UsbmuxSim&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    // The value of USBMUXD_SOCKET_ADDRESS that points a client here.
    std::string address() const { return "UNIX:" + socket_; }
    // A direct service's open callable: a new connection to this multiplexer.
    camera_protocol::usbmux::Open open() const {
        return [path = socket_](const camera_protocol::Cancelled& cancelled) {
            return camera_protocol::Socket::connect_unix(path, std::chrono::seconds(2), cancelled);
        };
    }

    bool plug(std::uint64_t device) { return command("plug " + std::to_string(device)); }
    bool unplug(std::uint64_t device) { return command("unplug " + std::to_string(device)); }

    // Whether a line holding `fragment` has come, or comes within `timeout`.
    bool logged(const std::string& fragment,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
        auto holds = [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        };
        for (const std::string& line : lines_) {
            if (holds(line)) {
                return true;
            }
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (child_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto line = child_->read_line(std::max(left, std::chrono::milliseconds(10)));
            if (!line) {
                if (left.count() <= 0) {
                    return false;
                }
                continue;
            }
            lines_.push_back(*line);
            if (holds(*line)) {
                return true;
            }
        }
        return false;
    }

  private:
    bool command(const std::string& line) {
        const std::string whole = line + "\n";
        return commands_ >= 0 &&
               ::write(commands_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    }

    TempFolder folder_{"brannovale-usbmux"};
    std::string socket_;
    int commands_ = -1;
    std::optional<obs_harness::ChildProcess> child_;
    std::vector<std::string> lines_;
    bool ready_ = false;
};

} // namespace obs_camera_plugin::testing
