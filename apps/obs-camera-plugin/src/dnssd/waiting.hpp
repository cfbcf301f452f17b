// The browse thread's one way of waiting: for its stop socket together with
// the client's descriptors, so that a stop ends any wait at once.
#pragma once

#include <poll.h>
#include <span>

namespace obs_camera_plugin::dnssd {

enum class Waited { stop, ready, timed_out, failed };

// Polls the stop socket (for readability) first and `others` (for the events
// each one asks for); a negative time-out waits without limit. Any event on
// the stop socket, end of stream and hang-up included, means stop, even when
// others are ready too. An interrupted poll is repeated with the same
// time-out. `others` receive their `revents`; on failure errno is kept.
Waited wait_for_stop_or(int stop_fd, std::span<pollfd> others, int timeout_ms);

} // namespace obs_camera_plugin::dnssd
