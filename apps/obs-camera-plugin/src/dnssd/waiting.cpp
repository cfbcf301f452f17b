/*
 * Polls a private copy of the descriptors with the stop socket in front, then hands the results
 * back.
 */
#include "dnssd/waiting.hpp"

#include <cerrno>
#include <vector>

namespace obs_camera_plugin::dnssd {

Waited wait_for_stop_or(int stop_fd, std::span<pollfd> others, int timeout_ms) {
    std::vector<pollfd> polled;
    polled.reserve(others.size() + 1);
    polled.push_back({stop_fd, POLLIN, 0});
    polled.insert(polled.end(), others.begin(), others.end());
    int ready = 0;
    do {
        ready = ::poll(polled.data(), polled.size(), timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return Waited::failed;
    }
    // Shifted by one past the stop socket: `others[0]` takes `polled[1]`. Copying before the
    // time-out return also clears stale `revents` then.
    for (std::size_t i = 0; i < others.size(); ++i) {
        others[i].revents = polled[i + 1].revents;
    }
    if (ready == 0) {
        return Waited::timed_out;
    }
    return polled[0].revents != 0 ? Waited::stop : Waited::ready;
}

} // namespace obs_camera_plugin::dnssd
