// A simulator the demo starts (hub-sim, phone-sim, usbmux-sim): running until
// stop() or the end of the object, with what it says echoed on demand.
#pragma once

#include "obs_harness/child_process.hpp"

#include "media_gen/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace obs_demo {

struct Simulator {
    std::string name;
    obs_harness::ChildProcess child;
    std::string address;             // what its "listening on ..." line named
    std::uint32_t loop_pictures = 0; // its picture loop's length, when it said

    // Echoes what it said since the last look without waiting.
    void relay();
};

// Starts the program and waits (at most a minute: HEVC loops take a while to
// encode) for its first line that starts with `ready` ("listening on ADDRESS"
// by default), echoing what comes before; the rest of that line is the
// simulator's address.
media_gen::Result<Simulator> start_simulator(const std::string& name, const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::atomic<bool>& stop,
                                             const std::string& ready = "listening on ");

// The port of an address "127.0.0.1:PORT"; 0 when it names none.
int port_of(const std::string& address);

} // namespace obs_demo
