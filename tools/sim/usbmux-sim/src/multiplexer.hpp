// usbmux-sim's socket: every client connection is served on a thread of its
// own. A client asks to Listen (and is then told of phones plugged in and
// unplugged) or to Connect to a phone's camera app (and its connection then
// carries the app's stream).
#pragma once

#include "bus.hpp"
#include "options.hpp"
#include "request.hpp"

#include "sim_common/log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace usbmux_sim {

class Multiplexer {
  public:
    // Opens the command input, then listens on the socket path.
    static Result<std::unique_ptr<Multiplexer>> open(Options options, sim_common::Log log);

    const std::string& path() const { return listener_.path(); }

    // Serves, and plugs and unplugs phones as the timers and commands say,
    // until `stop` is set; then every connection is closed and every thread
    // joined before it returns.
    void run(const std::atomic<bool>& stop);

    // A command given in-process rather than through the command input;
    // any thread may call it.
    void apply(const Command& command) { bus_.apply(command); }

    // At most this many connections are served at once; others are closed at once.
    static constexpr std::size_t MAX_CONNECTIONS = 16;

  private:
    Multiplexer(Options options, sim_common::Log log);
    void serve(camera_protocol::Socket socket, std::uint64_t number);
    // Waits until the client sends something or the simulator stops; false
    // when it stops.
    bool wait_for_client(const camera_protocol::Socket& socket) const;
    void listen(camera_protocol::Socket& socket, const sim_common::Log& log);
    // True when the connection was used up (relayed, or broken).
    bool connect(camera_protocol::Socket& socket, const Request& request,
                 const sim_common::Log& log);

    Options options_;
    sim_common::Log log_;
    Bus bus_;
    std::optional<CommandLines> commands_;
    camera_protocol::Listener listener_;
    std::atomic<bool> stopping_{false};
};

} // namespace usbmux_sim
