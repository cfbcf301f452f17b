// The sending thread: one WebSocket connection to the hub at a time, kept up
// with a growing pause after failures and connections that end within a
// second, and a 10 s pause after a refusal; on
// each connection the Hello, the stream's epochs, the media and control
// messages, pings and statistics; and the reading thread that applies what
// the hub sends back.
#include "camera_protocol/clock.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/ws.hpp"
#include "sender_shared.hpp"
#include "sender_socket.hpp"

#include <algorithm>

namespace camera_protocol::sender::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto CONNECT_TIMEOUT = 2s;
// The pause doubles after each failure up to the limit: 250 ms, 500 ms, 1 s, 2 s, then 2 s again.
constexpr auto FIRST_BACKOFF = 250ms;
constexpr auto LAST_BACKOFF = 2s;
constexpr auto REFUSED_PAUSE = 10s;
// The waiting loops wake at least this often and test their condition again, even if no
// notification comes.
constexpr auto LOOK_AGAIN = 1s;
// A connection that ends sooner than this after its handshake counts as a
// failure: the hub takes cameras only to drop them.
constexpr std::uint64_t SHORT_CONNECTION_US = 1'000'000;
// Each connection takes an epoch; a connection waits while the epochs are
// more than this ahead of the wall clock, so reconnecting, however often and
// by however many senders, never runs them further ahead.
constexpr std::uint32_t MOST_EPOCH_LEAD_S = 1;
constexpr std::uint64_t STATS_EVERY_US = 1'000'000;
constexpr std::uint64_t FAST_PING_US = 200'000;
constexpr std::uint64_t SLOW_PING_US = 1'000'000;
constexpr std::uint32_t FAST_PINGS = 4;
constexpr std::uint16_t CLOSE_NORMAL = 1000;

// Masking keys: 64-bit xorshift seeded per connection from the clock.
class MaskKeys {
  public:
    // A xorshift state of zero would stay zero for ever, so the lowest bit is forced on.
    explicit MaskKeys(std::uint64_t seed) : x_(seed | 1) {}
    ws::MaskKey next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 7;
        x_ ^= x_ << 17;
        const auto key = static_cast<std::uint32_t>(x_);
        return {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)};
    }

  private:
    std::uint64_t x_;
};

// A copy of the hub settings taken under the lock, so that connecting can go on without it.
// same_as() reads the live state and needs the lock held; the pauses use it to notice that
// set_hub() was called.
struct HubSettings {
    std::string address;
    std::optional<std::string> expected_name;
    std::optional<std::string> expected_id;

    bool same_as(const SharedState& state) const {
        return state.address == address && state.expected_name == expected_name &&
               state.expected_id == expected_id;
    }
};

// One write of the sending thread.
struct Job {
    enum class Kind { pong, message, media, close } kind = Kind::message;
    std::vector<std::uint8_t> bytes; // pong payload or encoded message
    MediaFrame media;
};

// The totals are per-second rates only because the caller has just run forget_old_sent(), which
// leaves one second of pictures in `sent`. The lock must be held.
std::vector<std::uint8_t> stats_bytes(const SharedState& state) {
    wire::Stats stats;
    std::uint64_t bytes = 0;
    for (const SentVideo& sent : state.sent) {
        bytes += sent.bytes;
    }
    stats.device1 = state.device1;
    stats.device2 = state.device2;
    stats.device_flag = state.device_flag;
    // 30 pictures in the window give 3000. The field has 16 bits, so 656 pictures or more are held
    // at 65535 instead of wrapping.
    stats.fps_x100 =
        static_cast<std::uint16_t>(std::min<std::size_t>(state.sent.size() * 100, 0xffff));
    stats.sent_bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes * 8, UINT32_MAX));
    stats.target_bits = state.bitrate;
    stats.queued_us =
        state.conn
            ? static_cast<std::uint32_t>(std::min<std::uint64_t>(state.conn->queued_us, UINT32_MAX))
            : 0;
    stats.rtt_us = state.rtt_us;
    stats.dropped = state.dropped;
    std::vector<std::uint8_t> out;
    wire::encode(stats, out);
    return out;
}

// One connection after its handshake. run() sends the Hello, publishes the connection in the
// shared state, starts the reader and then stays in write_loop(). masks_ and scratch_ are used by
// the sending thread alone and need no lock. config_ is a reference, so the configuration must
// outlive the object.
class Connection {
  public:
    Connection(const SenderConfig& config, std::shared_ptr<Monitor> shared, Socket socket)
        : config_(config), shared_(std::move(shared)), socket_(std::move(socket)),
          masks_(now_us()) {}

    // Runs the connection until it ends; the reason it ended.
    std::string run();

  private:
    IoResult<void> write(std::uint8_t opcode, std::span<const ws::Bytes> parts) {
        // Each message takes a fresh masking key, as WebSocket asks of a client.
        return ws::write_message(socket_, opcode, parts, masks_.next(), scratch_);
    }
    IoResult<void> write_message(std::span<const std::uint8_t> bytes) {
        const ws::Bytes parts[] = {bytes};
        return write(ws::opcode::binary, parts);
    }
    IoResult<void> write_job(const Job& job);
    // false when the sender stopped before a stream setup came.
    bool await_setup(LockedState& state);
    std::string write_loop();

    const SenderConfig& config_;
    std::shared_ptr<Monitor> shared_;
    Socket socket_;
    MaskKeys masks_;
    std::vector<std::uint8_t> scratch_;
};

IoResult<void> Connection::write_job(const Job& job) {
    switch (job.kind) {
    case Job::Kind::pong: {
        const ws::Bytes parts[] = {job.bytes};
        return write(ws::opcode::pong, parts);
    }
    case Job::Kind::message:
        return write_message(job.bytes);
    case Job::Kind::media: {
        const auto head = wire::frame_head(job.media.head);
        // The head and the payload are two parts of one binary message, so the hub receives them
        // as a unit.
        const ws::Bytes parts[] = {head, job.media.payload};
        return write(ws::opcode::binary, parts);
    }
    case Job::Kind::close: {
        // A close code travels high byte first: 1000 is 0x03E8, sent as 3 and 232.
        const std::uint8_t code[] = {CLOSE_NORMAL >> 8, CLOSE_NORMAL & 0xff};
        const ws::Bytes parts[] = {code};
        return write(ws::opcode::close, parts);
    }
    }
    return {};
}

// The caller holds the lock, and the waits release it so that set_stream_setup() can get in.
// needs_setup is raised only while waiting, which is how poll() learns that a setup is missing.
bool Connection::await_setup(LockedState& state) {
    if (!state->setup && !state->stopping) {
        state->needs_setup = true;
        shared_->changed.notify_all();
        while (!state->setup && !state->stopping) {
            state.wait_for(shared_->work, LOOK_AGAIN);
        }
        state->needs_setup = false;
        shared_->changed.notify_all();
    }
    return !state->stopping;
}

std::string Connection::run() {
    // The name is copied because set_name() may run while the Hello is being written or the setup
    // awaited. It is compared with the current name further down.
    const std::string hello_name =
        shared_->state.with([](const SharedState& state) { return state.name; });
    std::vector<std::uint8_t> hello;
    wire::encode(wire::Hello{wire::PROTOCOL_VERSION, config_.id, config_.kind, hello_name}, hello);
    // The Hello goes out before conn exists. Other threads queue messages only on conn, so nothing
    // can get ahead of it.
    if (auto written = write_message(hello); !written) {
        return written.error().message;
    }

    {
        auto locked = shared_->state.lock();
        if (!await_setup(locked)) {
            return "the sender stopped";
        }
        SharedState& state = *locked;
        // From here on submit() accepts media, and stop() and set_hub() can shut the socket down.
        // conn, fd and the first messages are set under one lock, so no caller sees a connection
        // without its epoch.
        state.conn.emplace();
        state.fd = socket_.fd();
        if (state.obs_source.showing != 2) {
            state.conn->outgoing.emplace_back(ControlMessage{obs_source_bytes(state.obs_source)});
        }
        // begin_epoch() reads the setup without a test; await_setup() has made sure there is one.
        begin_epoch(state, next_epoch());
        if (state.name != hello_name) {
            state.conn->outgoing.emplace_back(ControlMessage{name_bytes(state.name)});
        }
        // After a refusal, refused is still set at this point and the hub's reason stays visible
        // to poll().
        if (!state.refused) {
            state.message.clear();
        }
    }

    std::string reason;
    // The reader gets a descriptor of its own, so each thread closes only what it owns.
    auto reading = socket_.duplicate();
    std::thread reader;
    if (!reading) {
        reason = reading.error().message;
    } else {
        auto socket = std::make_shared<Socket>(std::move(reading).value());
        auto started = start_thread("camera-sender-reader",
                                    [shared = shared_, socket] { read_loop(shared, *socket); });
        if (started) {
            reader = std::move(started).value();
            reason = write_loop();
        } else {
            reason = started.error();
        }
    }
    // The shutdown has to come before the join. The reader may be blocked waiting for the hub, and
    // ending the connection is what wakes it.
    socket_.shutdown_both();
    if (reader.joinable()) {
        reader.join();
    }
    return reason;
}

// Each turn picks one job under the lock and writes it after letting go, so a slow network does
// not block submit() or poll(). The order of choice is pong, ping, statistics, queued messages,
// close. With nothing to do it sleeps until the next ping or statistics are due, or until `work`
// is notified.
std::string Connection::write_loop() {
    // Zero makes the first ping due at once.
    std::uint64_t next_ping = 0;
    std::uint64_t next_stats = now_us() + STATS_EVERY_US;
    // Writes the hub's traffic asks for never come twice in a row while the
    // stream waits, so however the hub behaves, media keeps at least every
    // other write.
    bool answered_last = false;
    while (true) {
        Job job;
        bool last = false;
        std::uint64_t now = 0;
        {
            auto locked = shared_->state.lock();
            SharedState& state = *locked;
            now = now_us();
            std::optional<std::vector<std::uint8_t>> stats;
            // If a pong or a ping goes first, these bytes are thrown away and built again on the
            // next turn, since next_stats moves only when they are sent.
            if (now >= next_stats && !state.stopping) {
                forget_old_sent(state, now);
                stats = stats_bytes(state);
            }
            if (!state.conn) {
                return "the connection is gone";
            }
            Conn& conn = *state.conn;
            // Ends at once: messages still queued are not written and no close message is sent.
            if (conn.close_reason) {
                return *conn.close_reason;
            }
            if (conn.pong_due && (!answered_last || conn.outgoing.empty())) {
                job.kind = Job::Kind::pong;
                job.bytes = std::move(*conn.pong_due);
                conn.pong_due.reset();
                // While stopping, the pong is taken off and dropped, so the remaining time goes to
                // the queue and the close message.
                if (state.stopping) {
                    continue;
                }
            } else if (!state.stopping && now >= next_ping) {
                wire::Ping ping;
                ping.seq = ++conn.ping_count;
                ping.camera_us = now;
                ping.pong_seq = conn.last_answered.seq;
                ping.pong_received_us = conn.last_answered.received_us;
                // Only the newest ping is kept as pending; it replaces one that is still
                // unanswered.
                conn.pending_ping = PendingPing{ping.seq, now};
                // ping_count already includes this ping, so pings 1 to 4 are each followed by a
                // 200 ms gap. They go out at about 0, 200, 400, 600 and 800 ms, and the sixth at
                // 1800 ms.
                next_ping = now + (conn.ping_count <= FAST_PINGS ? FAST_PING_US : SLOW_PING_US);
                wire::encode(ping, job.bytes);
            } else if (stats) {
                job.bytes = std::move(*stats);
                next_stats = now + STATS_EVERY_US;
            } else if (!conn.outgoing.empty()) {
                Outgoing& next = conn.outgoing.front();
                if (auto* media = std::get_if<MediaFrame>(&next)) {
                    // The count is unsigned, so it is lowered by at most what it holds; otherwise
                    // it would wrap and look like a huge backlog.
                    conn.queued_us -= std::min(conn.queued_us, media->cost_us);
                    job.kind = Job::Kind::media;
                    job.media = std::move(*media);
                } else {
                    job.bytes = std::move(std::get<ControlMessage>(next).bytes);
                }
                conn.outgoing.pop_front();
            } else if (state.stopping) {
                // Reached only with an empty queue, so what was queued before the stop goes out
                // ahead of the close.
                job.kind = Job::Kind::close;
                last = true;
            } else {
                // The branches above have ruled out that a ping or statistics are due, so both
                // times lie after `now` and the subtraction cannot wrap.
                const std::uint64_t until = std::min(next_ping, next_stats);
                locked.wait_for(shared_->work, std::chrono::microseconds(until - now));
                continue;
            }
        }

        if (auto written = write_job(job); !written) {
            return written.error().message;
        }
        answered_last = job.kind == Job::Kind::pong;
        if (last) {
            return "the sender stopped";
        }
        // Pictures are counted only after a successful write, with their head included. The lock
        // is taken anew because the write ran without it.
        if (job.kind == Job::Kind::media && job.media.head.track == wire::Track::video) {
            shared_->state.with([&](SharedState& state) {
                state.sent.push_back(
                    SentVideo{now, wire::FRAME_HEAD_LEN + job.media.payload.size()});
            });
        }
    }
}

// Waits on the work condition until `done(state)` holds or `limit` passes;
// settings changes and stop wake it early.
template <class Done>
void pause(Monitor& shared, LockedState& state, std::chrono::milliseconds limit, Done done) {
    // The caller holds the lock and has it again on return. The condition is tested before
    // sleeping, so a change made just before is not missed.
    state.wait_for(shared.work, limit,
                   [&](const SharedState& now) { return now.stopping || done(now); });
}

// The hub to reach next, once there is one; none when the sender stops first.
std::optional<HubSettings> hub_to_reach(Monitor& shared) {
    // The address, name and id are copied under one lock, so they belong together even if
    // set_hub() runs right after.
    auto state = shared.state.lock();
    while (!state->stopping && !state->address) {
        state.wait_for(shared.work, LOOK_AGAIN);
    }
    if (state->stopping) {
        return std::nullopt;
    }
    return HubSettings{*state->address, state->expected_name, state->expected_id};
}

} // namespace

// Loops over connect, check, run and pause. The only way out is hub_to_reach() seeing the stop;
// the pauses merely end early and lead back there.
void run(const SenderConfig& config, const std::shared_ptr<Monitor>& shared) {
    auto backoff = std::chrono::milliseconds(FIRST_BACKOFF);
    while (true) {
        const std::optional<HubSettings> reached = hub_to_reach(*shared);
        if (!reached) {
            return;
        }
        const HubSettings& hub = *reached;

        // A lead of 3 s waits 2 s. Then the loop starts over, reading the hub and the lead again,
        // since other senders may have taken epochs meanwhile.
        if (const std::uint32_t lead = epoch_lead_s(); lead > MOST_EPOCH_LEAD_S) {
            auto state = shared->state.lock();
            pause(*shared, state, std::chrono::seconds(lead - MOST_EPOCH_LEAD_S),
                  [&](const SharedState& now) { return !hub.same_as(now); });
            continue;
        }

        const std::string url = "ws://" + hub.address + std::string(INGEST_PATH);
        auto connected = ws::connect(url, CONNECT_TIMEOUT, now_us(), {}, &shared->connecting);
        std::optional<std::string> failure;
        bool another_hub = false;
        if (!connected) {
            failure = connected.error().message;
        } else {
            // The hub's identity is checked from its handshake answer, before the Hello, so a hub
            // that does not match gets no stream.
            failure = wrong_hub(connected->hub.name, connected->hub.id, hub.address,
                                hub.expected_name, hub.expected_id);
            another_hub = failure.has_value();
            if (another_hub) {
                // Another hub is let go before the pause, not held through it.
                connected->socket.close();
            }
        }
        if (failure) {
            auto state = shared->state.lock();
            state->message = *failure;
            state->refused = false;
            state->wrong_hub = another_hub;
            shared->changed.notify_all();
            pause(*shared, state, backoff,
                  [&](const SharedState& now) { return !hub.same_as(now); });
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, LAST_BACKOFF);
            continue;
        }

        shared->state.with([&](SharedState& state) {
            state.wrong_hub = false;
            state.hub_name = connected->hub.name;
            state.hub_id = connected->hub.id;
            shared->changed.notify_all();
        });
        const bool interactive = apply_sender_socket_options(connected->socket);
        shared->state.with([&](SharedState& state) { state.interactive_video = interactive; });

        // The socket stays open until it is no longer published for others
        // to shut down.
        std::optional<Connection> connection;
        // An optional, so that the connection can be destroyed at a chosen point below, after fd
        // has been withdrawn.
        connection.emplace(config, shared, std::move(connected->socket));
        const std::uint64_t established_us = now_us();
        std::string reason = connection->run();
        const bool short_lived = now_us() - established_us < SHORT_CONNECTION_US;

        // The hub's own reason for a refusal replaces the socket error that came with the end of
        // the connection. conn and fd go in the same locked step, so other calls see both or
        // neither.
        const bool refused = shared->state.with([&](SharedState& state) {
            bool refused_now = false;
            if (state.conn) {
                refused_now = state.conn->refusal.has_value();
                if (refused_now) {
                    reason = *state.conn->refusal;
                }
            }
            state.conn.reset();
            state.fd = -1;
            state.hub_id.reset();
            // stop() waits on `work` for fd to become negative, so it has to be notified here.
            shared->work.notify_all();
            if (!state.stopping) {
                state.refused = refused_now;
                state.message = reason;
            }
            shared->changed.notify_all();
            return refused_now;
        });
        // Closes the socket only now. Closed while fd was still published, its number could be
        // reused, and stop() or set_hub() would shut down something else.
        connection.reset();
        if (refused) {
            backoff = FIRST_BACKOFF;
            auto state = shared->state.lock();
            // set_hub() clears refused, so the pause ends even if the settings were changed and
            // then put back before this thread looked.
            pause(*shared, state, REFUSED_PAUSE,
                  [&](const SharedState& now) { return !now.refused || !hub.same_as(now); });
        } else if (short_lived) {
            auto state = shared->state.lock();
            pause(*shared, state, backoff,
                  [&](const SharedState& now) { return !hub.same_as(now); });
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, LAST_BACKOFF);
        } else {
            // A connection that lasted a second or more is followed by another attempt with no
            // pause here; only the epoch lead can hold it back.
            backoff = FIRST_BACKOFF;
        }
    }
}

} // namespace camera_protocol::sender::detail
