/*
 * Accepts one loopback connection on a thread of its own and records when each picture was
 * submitted and when it had been read. The listener is bound before the thread starts, so the port
 * is known once start returns. The thread then runs the WebSocket or the raw loop, filling the
 * result until the connection ends or breaks a rule. Atomic counters let another thread follow
 * progress meanwhile; the result itself may be read only after finish has joined the thread.
 */
#include "loopback_receiver.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/sender.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "camera_protocol/ws.hpp"
#include "process_info.hpp"

#include <chrono>

namespace send_bench {
namespace {

using namespace std::chrono_literals;
namespace cp = camera_protocol;

// Also bounds finish() when nobody connects: there is no peer to shut down then, so the join waits
// for this timeout.
constexpr auto ACCEPT_TIMEOUT = std::chrono::microseconds(5s);
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::microseconds(2s);
// Longer than any quiet spell of a live sender (it pings every second), so a
// read only times out when the other side is gone.
constexpr auto READ_TIMEOUT = std::chrono::microseconds(3s);
// 8 MiB. The raw loop checks it before allocating, since a 4-byte length could claim almost 4 GiB.
constexpr std::size_t MOST_MESSAGE_BYTES = 8u << 20;
constexpr std::uint8_t FRAME_TAG = 3;

// Starts at the last byte, the most significant: 0x2c 0x01 gives 0x01, then 0x012c, which is 300.
// A count above 8 would push the high bytes out.
std::uint64_t little_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t k = count; k-- > 0;) {
        value = value << 8 | bytes[k];
    }
    return value;
}

// The Frame head's fields read in place (tag, epoch, track, flags, seq,
// capture time, submit time, duration): the receiver does no more work per
// picture than the raw mode's prefix read.
constexpr std::size_t FLAGS_AT = 6;
// The flags at 6 are followed by 1 byte of flags, 4 of seq and 8 of capture time, hence 19. Both
// offsets must change with the wire layout.
constexpr std::size_t SUBMITTED_AT = 19;

} // namespace

std::optional<std::string> LoopbackReceiver::start(ReceiverKind kind,
                                                   std::unique_ptr<LoopbackReceiver>& out) {
    auto listener = cp::Listener::tcp_loopback();
    if (!listener) {
        return "cannot listen on 127.0.0.1: " + listener.error().message;
    }
    std::unique_ptr<LoopbackReceiver> receiver(new LoopbackReceiver(kind));
    receiver->port_ = listener->port();
    // Moving the unique_ptr leaves the object where it is, and the destructor joins the thread, so
    // this pointer stays valid for the thread's whole run.
    LoopbackReceiver* self = receiver.get();
    auto started = cp::start_thread(
        "send-bench-hub",
        [self, listener = std::make_shared<cp::Listener>(std::move(listener).value())]() mutable {
            self->run(std::move(*listener));
        });
    if (!started) {
        return "cannot start the receiving thread: " + started.error();
    }
    receiver->thread_ = std::move(started).value();
    out = std::move(receiver);
    return std::nullopt;
}

LoopbackReceiver::~LoopbackReceiver() {
    finish();
}

// The flag is set before the lock is taken, and run() stores the peer before testing the flag
// under the same lock. Whichever side comes second therefore sees the other: either the stored
// connection is shut down here, or run() returns before reading. A repeated call skips the join,
// but the result has already been moved out.
Received LoopbackReceiver::finish() {
    finishing_.store(true);
    {
        std::lock_guard guard(peer_lock_);
        if (peer_.is_open()) {
            peer_.shutdown_both();
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    return std::move(result_);
}

// Reads the calling thread's clock, so it belongs on the receiving thread only.
void LoopbackReceiver::note_cpu() {
    cpu_ns_.store(this_thread_cpu_ns(), std::memory_order_release);
}

// The count goes up last, with release order. A thread that sees the new count through received()
// therefore also sees CPU time that includes this picture, which the measured span relies on.
void LoopbackReceiver::keep(const Arrival& arrival) {
    result_.arrivals.push_back(arrival);
    note_cpu();
    received_.fetch_add(1, std::memory_order_release);
}

void LoopbackReceiver::run(cp::Listener listener) {
    result_.arrivals.reserve(4096);
    auto accepted = listener.accept(ACCEPT_TIMEOUT);
    if (!accepted) {
        result_.ended = "no connection: " + accepted.error().message;
        return;
    }
    cp::Socket socket = std::move(accepted).value();
    {
        std::lock_guard guard(peer_lock_);
        if (auto second = socket.duplicate()) {
            peer_ = std::move(second).value();
        }
        if (finishing_.load()) {
            result_.ended = "finished before the connection came";
            return;
        }
    }
    if (kind_ == ReceiverKind::websocket) {
        read_websocket(socket);
    } else {
        read_raw(socket);
    }
    // Closed under the lock so that finish() cannot shut the descriptor down while it is being
    // closed.
    std::lock_guard guard(peer_lock_);
    peer_.close();
}

void LoopbackReceiver::read_websocket(cp::Socket& socket) {
    auto request = cp::ws::read_request(socket, HANDSHAKE_TIMEOUT);
    if (!request) {
        result_.ended = "bad upgrade request: " + request.error().message;
        return;
    }
    if (request->path != cp::sender::INGEST_PATH) {
        result_.ended = "upgrade request for " + request->path;
        return;
    }
    const cp::ws::Headers headers{{"brannovale-hub", "send-bench"},
                                  {"brannovale-hub-id", "send-bench-hub"}};
    if (auto accepted = cp::ws::accept(socket, *request, headers); !accepted) {
        result_.ended = "cannot answer the upgrade: " + accepted.error().message;
        return;
    }
    (void)socket.set_read_timeout(READ_TIMEOUT);
    // Gives the span a starting figure that already contains the handshake, so its cost is not
    // charged to the pictures.
    note_cpu();
    while (true) {
        auto message = cp::ws::read_message(socket, MOST_MESSAGE_BYTES);
        // Taken before the message is examined, to keep this loop's own work out of the latency.
        const std::uint64_t now = cp::now_us();
        if (!message) {
            result_.ended = message.error().message;
            return;
        }
        if (message->opcode == cp::ws::opcode::close) {
            result_.ended = "the sender closed the connection";
            return;
        }
        const auto& payload = message->payload;
        // The empty test must precede the tag read, and the length test guards the fixed offsets
        // used below.
        if (message->opcode != cp::ws::opcode::binary || payload.empty() ||
            payload[0] != FRAME_TAG || payload.size() < cp::wire::FRAME_HEAD_LEN) {
            ++result_.other_messages;
            note_cpu();
            continue;
        }
        keep(Arrival{little_endian(&payload[SUBMITTED_AT], 8), now,
                     payload.size() - cp::wire::FRAME_HEAD_LEN, (payload[FLAGS_AT] & 1) != 0});
    }
}

void LoopbackReceiver::read_raw(cp::Socket& socket) {
    (void)socket.set_read_timeout(READ_TIMEOUT);
    note_cpu();
    std::vector<std::uint8_t> picture;
    while (true) {
        std::uint8_t prefix[RAW_PREFIX_BYTES];
        if (auto read = cp::read_exact(socket, prefix); !read) {
            // The writer closing between pictures is the normal end.
            result_.ended = read.error().kind == cp::IoKind::unexpected_end
                                ? "the writer closed the connection"
                                : read.error().message;
            return;
        }
        const auto length = static_cast<std::size_t>(little_endian(prefix, 4));
        if (length > MOST_MESSAGE_BYTES) {
            result_.ended = "a picture of " + std::to_string(length) + " bytes";
            return;
        }
        // The buffer is reused, so memory is allocated only when a picture exceeds the capacity
        // reached so far.
        picture.resize(length);
        if (auto read = cp::read_exact(socket, picture); !read) {
            result_.ended = read.error().message;
            return;
        }
        // The prefix has no key flag, so raw arrivals are marked false throughout.
        keep(Arrival{little_endian(prefix + 4, 8), cp::now_us(), length, false});
    }
}

} // namespace send_bench
