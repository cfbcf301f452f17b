/*
 * Runs a camera's sending thread and gives callers a handle on it. The handle and the thread meet
 * in one shared Monitor: calls take its lock, change the state or queue messages on the live
 * connection, then notify `work` to wake the sending thread or `changed` to wake a caller in
 * wait_for_change(). Media goes through submit(), while poll() hands back a snapshot of what the
 * thread has reported. Stopping sets a flag, gives the thread a short time to finish, then joins
 * it. Stream epochs come from one counter shared by the senders of the process.
 */
#include "camera_protocol/sender.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/threads.hpp"
#include "sender_shared.hpp"

#include <ctime>
#include <sys/socket.h>

namespace camera_protocol::sender {
namespace {

using detail::SharedState;

// The longest stop() waits for the connection to end by itself before it shuts the socket down.
constexpr auto CLOSE_WAIT = std::chrono::milliseconds(250);
// A setup the wire cannot carry is refused rather than sent.
constexpr std::size_t MOST_AUDIO_CONFIG_BYTES = 65'535;
constexpr std::size_t MOST_VIDEO_CONFIG_BYTES = 1u << 20;

// Only bit 0 of showing counts, so 1 and 3 are the same, and spare is not compared. A showing of 2
// on either side makes the two differ, even when both are 2.
bool same_obs_source(const detail::ObsSourceInfo& a, const detail::ObsSourceInfo& b) {
    return a.showing != 2 && b.showing != 2 && (a.showing & 1) == (b.showing & 1) &&
           a.width == b.width && a.height == b.height;
}

} // namespace

Sender::Sender(std::shared_ptr<detail::Monitor> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

Sender::Sender(Sender&&) noexcept = default;

Sender& Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
        // The old thread has to be joined first: assigning over a std::thread that is still
        // joinable ends the program.
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Sender::~Sender() {
    stop();
}

Sender Sender::start(SenderConfig config) {
    // Keeps the ceiling of the bit-rate steps from lying below their floor.
    config.max_bitrate = std::max(config.max_bitrate, MIN_BITRATE);
    auto shared = std::make_shared<detail::Monitor>();
    // The state is filled before the thread exists, so the thread finds the name and bit rate in
    // place, and before config is moved into the lambda.
    shared->state.with([&](SharedState& state) {
        state.max_bitrate = config.max_bitrate;
        state.bitrate = config.max_bitrate;
        state.name = config.name;
    });
    // The lambda holds its own reference to the Monitor, so the Monitor lives at least as long as
    // the thread.
    auto started = start_thread(
        "camera-sender", [shared, config = std::move(config)] { detail::run(config, shared); });
    if (!started) {
        shared->state.with([&](SharedState& state) {
            state.message = "the sender could not start: " + started.error();
        });
        // A failed start still returns a Sender. It has no thread to join, and poll() reports the
        // message.
        return Sender(std::move(shared), std::thread());
    }
    return Sender(std::move(shared), std::move(started).value());
}

void Sender::stop() {
    // Stopping twice, or destroying a moved-from Sender, ends here. The other calls use shared_
    // without this test, so they must not follow a stop or a move.
    if (!shared_) {
        return;
    }
    {
        auto state = shared_->state.lock();
        state->stopping = true;
        shared_->work.notify_all();
        shared_->changed.notify_all();
        // The sending thread drains its queue and says goodbye; past the limit
        // its socket is shut down under it.
        state.wait_for(shared_->work, CLOSE_WAIT,
                       [](const SharedState& now) { return now.fd < 0; });
        // The sending thread sets fd to -1 under this lock before it closes the socket, so a
        // descriptor seen here is still the connection's own.
        if (state->fd >= 0) {
            ::shutdown(state->fd, SHUT_RDWR);
        }
    }
    // A connection attempt has no published fd yet. It goes through `connecting`, which is ended
    // before the join.
    shared_->connecting.end();
    if (thread_.joinable()) {
        thread_.join();
    }
    shared_.reset();
}

void Sender::submit(const MediaItem& item) {
    auto state = shared_->state.lock();
    // Without a connection the item is discarded, not kept for later.
    if (state->conn) {
        detail::submit(*state, item, now_us());
        shared_->work.notify_all();
    }
}

SenderState Sender::poll() {
    auto locked = shared_->state.lock();
    SharedState& state = *locked;
    detail::forget_old_sent(state, now_us());
    SenderState snapshot;
    snapshot.message = state.message;
    snapshot.hub_name = state.hub_name;
    snapshot.bitrate = state.bitrate;
    snapshot.streaming = state.conn.has_value() && !state.refused;
    snapshot.needs_setup = state.needs_setup;
    // Reading the request clears it, so each request reaches one poll() and whoever polls must act
    // on it.
    snapshot.keyframe_wanted = std::exchange(state.keyframe_wanted, false);
    snapshot.refused = state.refused;
    snapshot.wrong_hub = state.wrong_hub;
    return snapshot;
}

void Sender::set_stream_setup(const StreamSetup& setup) {
    auto locked = shared_->state.lock();
    SharedState& state = *locked;
    // An equal setup must not start a new epoch, which would hold the stream until the next key
    // frame.
    if (state.setup == setup) {
        return;
    }
    // An oversized setup leaves the previous one in force and changes only the message.
    if (setup.video_config.size() > MOST_VIDEO_CONFIG_BYTES ||
        (setup.audio && setup.audio->config.size() > MOST_AUDIO_CONFIG_BYTES)) {
        state.message = "the stream setup is too large to send";
        return;
    }
    state.setup = setup;
    // With no connection yet, storing the setup is enough: the sending thread waits for it and
    // begins the epoch itself.
    if (state.conn) {
        detail::begin_epoch(state, next_epoch());
    }
    shared_->work.notify_all();
}

void Sender::set_obs_source(std::uint16_t width, std::uint16_t height, std::uint8_t showing,
                            std::uint8_t spare) {
    auto locked = shared_->state.lock();
    SharedState& state = *locked;
    const detail::ObsSourceInfo previous = state.obs_source;
    state.obs_source = detail::ObsSourceInfo{width, height, showing, spare};
    if (same_obs_source(previous, state.obs_source)) {
        return;
    }
    if (state.conn) {
        state.conn->outgoing.emplace_back(
            detail::ControlMessage{detail::obs_source_bytes(state.obs_source)});
        // A new size needs a new epoch, and so does a first report after showing was 2. Going from
        // showing 1 to 0 at 1920x1080 sends the source message alone.
        const bool resized =
            previous.showing == 2 || previous.width != width || previous.height != height;
        if (state.setup && resized) {
            detail::begin_epoch(state, next_epoch());
        }
    }
    shared_->work.notify_all();
}

void Sender::set_name(const std::string& name) {
    auto locked = shared_->state.lock();
    SharedState& state = *locked;
    if (state.name == name) {
        return;
    }
    state.name = name;
    // Without a connection the name is only stored, and the next Hello carries it.
    if (state.conn) {
        state.conn->outgoing.emplace_back(detail::ControlMessage{detail::name_bytes(name)});
        shared_->work.notify_all();
    }
    shared_->changed.notify_all();
}

void Sender::set_hub(std::optional<std::string> address, std::optional<std::string> expected_name,
                     std::optional<std::string> expected_id) {
    auto locked = shared_->state.lock();
    SharedState& state = *locked;
    if (state.address == address && state.expected_name == expected_name &&
        state.expected_id == expected_id) {
        return;
    }
    state.address = std::move(address);
    state.expected_name = std::move(expected_name);
    state.expected_id = std::move(expected_id);
    // Clearing the refusal ends the long pause that follows one. Shutting the socket down below
    // makes the current connection fail, so the sending thread comes back for the new settings.
    state.refused = false;
    state.wrong_hub = false;
    if (state.fd >= 0) {
        ::shutdown(state.fd, SHUT_RDWR);
    }
    shared_->work.notify_all();
    shared_->changed.notify_all();
}

void Sender::set_device(std::uint32_t value) {
    shared_->state.with([&](SharedState& state) {
        // Bits 0 to 7 are device1, bit 8 the flag and bits 16 to 23 device2: 0x00020103 gives 3,
        // true and 2.
        state.device1 = static_cast<std::uint8_t>(value & 0xff);
        state.device_flag = ((value >> 8) & 1) != 0;
        state.device2 = static_cast<std::uint8_t>((value >> 16) & 0xff);
    });
}

void Sender::wait_for_change(std::chrono::milliseconds limit) {
    auto state = shared_->state.lock();
    // This can return at the limit or on an early wake with nothing changed, so callers should
    // poll() again rather than assume news.
    state.wait_for(shared_->changed, limit);
}

namespace {

// The last epoch given out. Its lock comes after a Monitor's: it is taken
// with one held, and holds none.
Guarded<std::uint32_t> last_epoch{0};

// Whole seconds of the wall clock, or none before 1970.
std::optional<std::uint32_t> wall_seconds() {
    const std::time_t now = std::time(nullptr);
    if (now <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(now);
}

} // namespace

// Gives the last epoch plus one, or the clock if that is later. With the clock standing at 1000
// and the last epoch 1000, two calls give 1001 and 1002; a clock set back does not bring an old
// epoch back.
std::uint32_t next_epoch() {
    return last_epoch.with([](std::uint32_t& last) {
        std::uint32_t epoch = last + 1;
        if (const auto now = wall_seconds()) {
            epoch = std::max(epoch, *now);
        }
        last = epoch;
        return epoch;
    });
}

// How far the last epoch is ahead of the clock: epoch 1002 at second 1000 gives 2. It is 0 when
// the clock has caught up or cannot be used.
std::uint32_t detail::epoch_lead_s() {
    return last_epoch.with([](const std::uint32_t& last) -> std::uint32_t {
        const auto now = wall_seconds();
        return now && last > *now ? last - *now : 0;
    });
}

} // namespace camera_protocol::sender
