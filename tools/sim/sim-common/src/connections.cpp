/*
 * Accepts connections on a loopback port and serves each on a thread of its own, up to a limit.
 * serve_connections loops until done() says so, joining finished threads on the way; then it sets
 * `stopping` and joins the rest, so no connection thread outlives the call.
 */
#include "sim_common/connections.hpp"

#include <chrono>
#include <list>
#include <memory>
#include <thread>

namespace sim_common {
namespace {

constexpr auto WRITE_TIMEOUT = std::chrono::seconds(2);
constexpr auto ACCEPT_WAIT = std::chrono::milliseconds(100);

// A connection thread and whether it has finished, so the accept loop can
// join finished threads as it goes.
struct Worker {
    std::thread thread;
    // Shared between the list entry and the thread's own function, so each side holds the flag for
    // as long as it needs it.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

media_gen::Result<camera_protocol::Listener> listen_on_loopback(std::uint16_t port) {
    auto listener = camera_protocol::Listener::tcp_loopback(port);
    if (!listener) {
        return media_gen::failure("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                  listener.error().message);
    }
    return std::move(listener).value();
}

void serve_connections(camera_protocol::Listener& listener, std::size_t max_connections,
                       const std::function<bool()>& done, std::atomic<bool>& stopping,
                       const ConnectionHandlers& handlers, const Log& log) {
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
    while (!done()) {
        // Frees the places of finished connections before the limit is tested below.
        join_finished();
        // The short wait brings the loop back to done() about every 100 ms when nobody connects.
        auto accepted = listener.accept(ACCEPT_WAIT);
        if (!accepted) {
            if (accepted.error().kind != camera_protocol::IoKind::timed_out) {
                log("accepting failed: " + accepted.error().message);
                // Slows the loop down, so an error that persists does not spin it and flood the
                // log.
                std::this_thread::sleep_for(ACCEPT_WAIT);
            }
            continue;
        }
        camera_protocol::Socket socket = std::move(accepted).value();
        (void)socket.set_write_timeout(WRITE_TIMEOUT);
        if (workers.size() >= max_connections) {
            // Runs on the accepting thread, so a slow refusal holds up new connections.
            handlers.turn_away(socket);
            continue;
        }
        Worker& worker = workers.emplace_back();
        // Numbers start at 1, and a connection that was turned away uses none.
        std::uint64_t number = ++connections;
        // The handlers are captured by reference, which holds because every thread is joined
        // before serve_connections returns.
        worker.thread = std::thread(
            [&handlers, socket = std::move(socket), number, finished = worker.finished]() mutable {
                handlers.serve(std::move(socket), number);
                finished->store(true);
            });
    }
    log("stopping");
    // Must come before the joins: they wait for each handler to return, and a handler that watches
    // this flag would otherwise go on serving.
    stopping.store(true);
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

} // namespace sim_common
