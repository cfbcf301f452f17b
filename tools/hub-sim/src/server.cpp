/*
 * Listens on loopback, gives up to MAX_CONNECTIONS connections a thread of their own and answers
 * one GET on each: the camera listing as JSON, or an upgrade to a WebSocket that run_watch then
 * streams on. open() must succeed before run() is called, as it fills the options, feeds, capture
 * log and listener that the connection threads share. run() owns those threads and joins them
 * before it returns; stopping_ is how it tells the watches to end.
 */
#include "server.hpp"

#include "http.hpp"
#include "listing.hpp"
#include "watch.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ws.hpp"

#include <chrono>
#include <list>
#include <thread>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
using camera_protocol::Socket;

constexpr std::string_view LISTING_PATH = "/local/camera/v1/cameras";
constexpr std::string_view WATCH_PATH = "/local/camera/v1/watch";
constexpr std::string_view KEY_HEADER = "x-brannovale-camera-key";
constexpr auto HEAD_TIMEOUT = std::chrono::seconds(2);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(2);
constexpr auto ACCEPT_WAIT = std::chrono::milliseconds(100);
constexpr std::string_view REFUSED = "HTTP/1.1 503 Service Unavailable\r\n\r\n";

// A view of the text's bytes, not a copy, so the text must outlive the write.
ws::Bytes bytes_of(std::string_view text) {
    return ws::Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A connection thread and whether it has finished, so the accept loop can
// join finished threads as it goes.
struct Worker {
    std::thread thread;
    // Held by the thread's closure as well as by the Worker. It is set as the thread's last step,
    // so a join after seeing true hardly waits.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

// The port is opened last, so no client can connect before there are feeds to serve. The feeds are
// prepared from server->options_ because the options argument has been moved from by then.
Result<std::unique_ptr<Server>> Server::open(Options options, Log log) {
    std::unique_ptr<Server> server(new Server(std::move(options), std::move(log)));
    auto feeds = prepare_feeds(server->options_, server->log_);
    if (!feeds) {
        return media_gen::failure(std::move(feeds).error());
    }
    server->feeds_ = std::move(feeds).value();
    if (!server->options_.capture_log.empty()) {
        auto capture_log = CaptureLog::create(server->options_.capture_log);
        if (!capture_log) {
            return media_gen::failure(std::move(capture_log).error());
        }
        server->capture_log_ = std::move(capture_log).value();
    }
    auto listener = camera_protocol::Listener::tcp_loopback(server->options_.port);
    if (!listener) {
        return media_gen::failure(
            "cannot listen on 127.0.0.1:" + std::to_string(server->options_.port) + ": " +
            listener.error().message);
    }
    server->listener_ = std::move(listener).value();
    return server;
}

void Server::run(const std::atomic<bool>& stop) {
    std::optional<std::uint64_t> stop_at;
    if (options_.stop_after_seconds) {
        // With stop_after_seconds at 0.3 this is now plus 300,000 microseconds.
        stop_at = camera_protocol::now_us() +
                  static_cast<std::uint64_t>(*options_.stop_after_seconds * 1e6);
    }
    std::list<Worker> workers;
    auto join_finished = [&workers] {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->finished->load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    };
    std::uint64_t connections = 0;
    while (!stop.load() && !(stop_at && camera_protocol::now_us() >= *stop_at)) {
        // Runs before each accept, so that finished threads stop counting towards MAX_CONNECTIONS.
        join_finished();
        auto accepted = listener_.accept(ACCEPT_WAIT);
        if (!accepted) {
            // A timeout is the normal idle round, which lets the loop look at stop again. Other
            // errors are followed by a pause, so that a lasting one does not spin the loop.
            if (accepted.error().kind != camera_protocol::IoKind::timed_out) {
                log_("accepting failed: " + accepted.error().message);
                std::this_thread::sleep_for(ACCEPT_WAIT);
            }
            continue;
        }
        Socket socket = std::move(accepted).value();
        (void)socket.set_write_timeout(WRITE_TIMEOUT);
        // The refusal is written on the accept thread itself, which is why the write timeout has
        // to be set before it.
        if (workers.size() >= MAX_CONNECTIONS) {
            (void)socket.write_all(bytes_of(REFUSED));
            continue;
        }
        Worker& worker = workers.emplace_back();
        std::uint64_t number = ++connections;
        worker.thread = std::thread(
            [this, socket = std::move(socket), number, finished = worker.finished]() mutable {
                serve(std::move(socket), number);
                finished->store(true);
            });
    }
    log_("stopping");
    // Must come before the joins: a watch may stream until it sees this flag, and joining first
    // could wait for it forever.
    stopping_.store(true);
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

void Server::serve(Socket socket, std::uint64_t number) {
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
    // An empty configured key lets everyone in; otherwise the header must be there and equal.
    const bool key_ok =
        options_.key.empty() || ws::header(*head, KEY_HEADER) == std::optional(options_.key);

    if (request->path == LISTING_PATH) {
        if (!key_ok) {
            answer(http_answer("403 Forbidden", "", ""));
            return;
        }
        answer(http_answer("200 OK", "application/json", listing_json(options_, request->query)));
        return;
    }
    if (request->path != WATCH_PATH) {
        answer(http_answer("404 Not Found", "", ""));
        return;
    }
    // A wrong key gets 503 here, where the listing answers 403. It is refused before the upgrade,
    // so no WebSocket is opened for it.
    if (!key_ok) {
        log_("viewer " + std::to_string(number) + ": refused, wrong camera key");
        answer(REFUSED);
        return;
    }
    auto upgrade = ws::parse_request(*head);
    if (!upgrade) {
        answer(http_answer("400 Bad Request", "", ""));
        return;
    }
    const ws::Headers headers = {{"brannovale-hub", options_.hub_name},
                                 {"brannovale-hub-id", options_.hub_id}};
    if (auto accepted = ws::accept(socket, *upgrade, headers); !accepted) {
        log_("viewer " + std::to_string(number) + ": " + accepted.error().message);
        return;
    }
    (void)socket.set_nodelay(true);
    // The capture log pointer is null when no log was asked for.
    WatchContext context{options_, feeds_, capture_log_.get(), log_, stopping_};
    run_watch(socket, request->query, number, context);
    log_("viewer " + std::to_string(number) + ": gone");
}

} // namespace hub_sim
