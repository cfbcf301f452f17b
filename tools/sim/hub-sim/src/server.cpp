/*
 * Sets the hub up and answers its connections. open() prepares the feeds, the script, the optional
 * logs and the listener, and returns the error of the first step that fails. run() serves
 * connections until the stop flag is set or the chosen time is up. For each one serve() reads the
 * request head and chooses by path between the listing, ingest, a live watch and a replay watch.
 * The last three are upgraded to WebSocket and then work on the server's own members through a
 * context.
 */
#include "server.hpp"

#include "http.hpp"
#include "ingest.hpp"
#include "listing.hpp"
#include "replay.hpp"
#include "watch.hpp"

#include "sim_common/connections.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ws.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
using camera_protocol::Socket;

constexpr std::string_view LISTING_PATH = "/local/camera/v1/cameras";
constexpr std::string_view WATCH_PATH = "/local/camera/v1/watch";
constexpr std::string_view REPLAY_PATH = "/local/camera/v1/replay-watch";
constexpr std::string_view INGEST_PATH = "/local/camera/v1/ingest";
constexpr std::string_view KEY_HEADER = "x-brannovale-camera-key";
constexpr auto HEAD_TIMEOUT = std::chrono::seconds(2);
constexpr std::string_view REFUSED = "HTTP/1.1 503 Service Unavailable\r\n\r\n";

ws::Bytes bytes_of(std::string_view text) {
    return ws::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

Result<std::unique_ptr<Server>> Server::open(Options options, Log log) {
    // Made first because the steps below read its options and fill its members; on an early return
    // the unique_ptr frees whatever was set up so far.
    std::unique_ptr<Server> server(new Server(std::move(options), std::move(log)));
    auto feeds = prepare_feeds(server->options_, server->log_);
    if (!feeds) {
        return media_gen::failure(std::move(feeds).error());
    }
    server->feeds_ = std::move(feeds).value();
    // Reads feeds_, so it has to come after the assignment above.
    auto script = script_clips(server->options_, server->feeds_);
    if (!script) {
        return media_gen::failure(std::move(script).error());
    }
    server->script_ = std::move(script).value();
    auto capture_log = sim_common::CaptureLog::create_if_named(server->options_.capture_log);
    if (!capture_log) {
        return media_gen::failure(std::move(capture_log).error());
    }
    server->capture_log_ = std::move(capture_log).value();
    auto replay_log = ReplayLog::create_if_named(server->options_.replay_log);
    if (!replay_log) {
        return media_gen::failure(std::move(replay_log).error());
    }
    server->replay_log_ = std::move(replay_log).value();
    auto ingest_log = IngestLog::create_if_named(server->options_.ingest.log);
    if (!ingest_log) {
        return media_gen::failure(std::move(ingest_log).error());
    }
    server->ingest_log_ = std::move(ingest_log).value();
    // Comes last, so that no client can connect to a hub whose setup then fails.
    auto listener = sim_common::listen_on_loopback(server->options_.port);
    if (!listener) {
        return media_gen::failure(std::move(listener).error());
    }
    server->listener_ = std::move(listener).value();
    return server;
}

void Server::run(const std::atomic<bool>& stop) {
    std::optional<std::uint64_t> stop_at;
    if (options_.stop_after_seconds) {
        // Counted from the start of run(), not from open(): 2.5 s adds 2500000 to the protocol
        // clock.
        stop_at = camera_protocol::now_us() +
                  static_cast<std::uint64_t>(*options_.stop_after_seconds * 1e6);
    }
    sim_common::ConnectionHandlers handlers;
    handlers.serve = [this](Socket socket, std::uint64_t number) {
        serve(std::move(socket), number);
    };
    handlers.turn_away = [](Socket& socket) { (void)socket.write_all(bytes_of(REFUSED)); };
    // Two flags are at work: the lambda says when to end, while stopping_ is the one that the
    // watches and ingest look at.
    sim_common::serve_connections(
        listener_, MAX_CONNECTIONS,
        [&] { return stop.load() || (stop_at && camera_protocol::now_us() >= *stop_at); },
        stopping_, handlers, log_);
}

void Server::serve(Socket socket, std::uint64_t number) {
    if (const auto& size = options_.ingest.receive_buffer) {
        // Before anything is read, so that a camera's writes back up as soon
        // as the hub stops reading.
        if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &*size, sizeof *size) != 0) {
            // Not fatal: the connection goes on with the buffer size it had.
            log_("connection " + std::to_string(number) +
                 ": the receive buffer was not set: " + std::strerror(errno));
        }
    }
    // The limit is one point in time for the whole head, so a client that sends it slowly or not
    // at all cannot hold this thread for long.
    auto head = ws::read_head(socket, std::chrono::steady_clock::now() + HEAD_TIMEOUT,
                              "the request is too long");
    if (!head) {
        log_("connection " + std::to_string(number) + ": " + head.error().message);
        return;
    }
    auto answer = [&socket](std::string_view text) { (void)socket.write_all(bytes_of(text)); };
    auto request = parse_http_request(*head);
    if (!request || request->method != "GET") {
        answer(http_answer("400 Bad Request", "", ""));
        return;
    }
    // Worked out once but answered differently: the listing gives 403, the watches give 503, and
    // ingest does not look at it. An empty key in the options lets every request through.
    const bool key_ok =
        options_.key.empty() || ws::header(*head, KEY_HEADER) == std::optional(options_.key);

    if (request->path == LISTING_PATH) {
        if (!key_ok) {
            answer(http_answer("403 Forbidden", "", ""));
            return;
        }
        // A copy made under the relay's lock, so cameras can join and leave while the JSON is
        // built.
        const auto ingested = relay_.listed();
        answer(http_answer("200 OK", "application/json",
                           listing_json(options_, request->query, ingested)));
        return;
    }
    if (request->path == INGEST_PATH) {
        serve_ingest(socket, *head, number);
        return;
    }
    // Both kinds of watch share the key check and the upgrade below and part only after them.
    const bool replay = request->path == REPLAY_PATH;
    if (request->path != WATCH_PATH && !replay) {
        answer(http_answer("404 Not Found", "", ""));
        return;
    }
    if (!key_ok) {
        log_("viewer " + std::to_string(number) + ": refused, wrong camera key");
        answer(REFUSED);
        return;
    }
    // Comes after the key check, so a wrong key gets the 503 even if the request is no proper
    // upgrade.
    auto upgrade = ws::parse_request(*head);
    if (!upgrade) {
        answer(http_answer("400 Bad Request", "", ""));
        return;
    }
    const ws::Headers headers = {{"brannovale-hub", options_.hub_name},
                                 {"brannovale-hub-id", options_.hub_id}};
    // Once this succeeds the connection speaks WebSocket, so later refusals must be close frames,
    // as in run_replay_watch(), and no longer HTTP answers.
    if (auto accepted = ws::accept(socket, *upgrade, headers); !accepted) {
        log_("viewer " + std::to_string(number) + ": " + accepted.error().message);
        return;
    }
    (void)socket.set_nodelay(true);
    if (replay) {
        // The context refers to the server's members and does not copy them, so the server must
        // outlive the watch. The replay log may be null here.
        ReplayContext context{options_, script_, replay_log_.get(), log_, stopping_};
        run_replay_watch(socket, request->query, number, context);
    } else {
        WatchContext context{options_, feeds_, capture_log_.get(), relay_, log_, stopping_};
        run_watch(socket, request->query, number, context);
    }
    log_("viewer " + std::to_string(number) + ": gone");
}

// No camera key is asked for on ingest.
void Server::serve_ingest(Socket& socket, std::string_view head, std::uint64_t number) {
    const std::string who = "camera " + std::to_string(number) + ": ";
    // Answered before the upgrade, so a camera sees a plain HTTP 503 and not a close frame.
    if (options_.ingest.busy) {
        log_(who + "turned away, the hub is busy");
        (void)socket.write_all(bytes_of(REFUSED));
        return;
    }
    auto upgrade = ws::parse_request(head);
    if (!upgrade) {
        (void)socket.write_all(bytes_of(http_answer("400 Bad Request", "", "")));
        return;
    }
    const ws::Headers headers = {{"brannovale-hub", options_.hub_name},
                                 {"brannovale-hub-id", options_.hub_id}};
    if (auto accepted = ws::accept(socket, *upgrade, headers); !accepted) {
        log_(who + accepted.error().message);
        return;
    }
    (void)socket.set_nodelay(true);
    // fetch_add returns the count from before the addition: 0 for the first camera, 1 for the
    // second. As it is atomic, only one connection gets true even when several arrive together.
    // Connections turned away or not upgraded have returned above and are not counted.
    const bool first = ingest_connections_.fetch_add(1) == 0;
    IngestContext context{options_, relay_, ingest_log_.get(), log_, stopping_, first};
    run_ingest(socket, number, context);
}

} // namespace hub_sim
