// hub-sim's server: one loopback port, one thread per connection, answering
// the camera listing, live watches, replay watches and cameras' ingest.
#pragma once

#include "clips.hpp"
#include "feeds.hpp"
#include "ingest_log.hpp"
#include "options.hpp"
#include "relay.hpp"
#include "replay_log.hpp"

#include "sim_common/capture_log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace hub_sim {

class Server {
  public:
    // Encodes every camera's loops and plans the clips, then listens on
    // 127.0.0.1:options.port.
    static Result<std::unique_ptr<Server>> open(Options options, Log log);

    std::uint16_t port() const { return listener_.port(); }

    // Serves until `stop` is set (or --stop-after-seconds passes); then tells
    // every watch to close and joins every connection thread before returning.
    void run(const std::atomic<bool>& stop);

    // At most this many connections are served at once; others get a 503.
    static constexpr std::size_t MAX_CONNECTIONS = 32;

  private:
    Server(Options options, Log log)
        : options_(std::move(options)), log_(std::move(log)), relay_(options_) {}
    void serve(camera_protocol::Socket socket, std::uint64_t number);
    void serve_ingest(camera_protocol::Socket& socket, std::string_view head, std::uint64_t number);

    Options options_;
    Log log_;
    Feeds feeds_;
    std::vector<ScriptedClip> script_;
    std::unique_ptr<sim_common::CaptureLog> capture_log_;
    std::unique_ptr<ReplayLog> replay_log_;
    std::unique_ptr<IngestLog> ingest_log_;
    Relay relay_;
    std::atomic<std::uint64_t> ingest_connections_{0};
    camera_protocol::Listener listener_;
    std::atomic<bool> stopping_{false};
};

} // namespace hub_sim
