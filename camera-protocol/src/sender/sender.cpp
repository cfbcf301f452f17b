#include "camera_protocol/sender.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/threads.hpp"
#include "sender_shared.hpp"

#include <ctime>
#include <sys/socket.h>

namespace camera_protocol::sender {
namespace {

using detail::Inner;

constexpr auto CLOSE_WAIT = std::chrono::milliseconds(250);
// A setup the wire cannot carry is refused rather than sent.
constexpr std::size_t MOST_AUDIO_CONFIG_BYTES = 65'535;
constexpr std::size_t MOST_VIDEO_CONFIG_BYTES = 1u << 20;

bool same_obs_source(const detail::ObsSourceInfo& a, const detail::ObsSourceInfo& b) {
    return a.showing != 2 && b.showing != 2 && (a.showing & 1) == (b.showing & 1) &&
           a.width == b.width && a.height == b.height;
}

} // namespace

Sender::Sender(std::shared_ptr<detail::Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

Sender::Sender(Sender&&) noexcept = default;

Sender& Sender::operator=(Sender&& other) noexcept {
    if (this != &other) {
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
    config.max_bitrate = std::max(config.max_bitrate, MIN_BITRATE);
    auto shared = std::make_shared<detail::Shared>();
    shared->inner.max_bitrate = config.max_bitrate;
    shared->inner.bitrate = config.max_bitrate;
    shared->inner.name = config.name;
    auto started = start_thread(
        "camera-sender", [shared, config = std::move(config)] { detail::run(config, shared); });
    if (!started) {
        shared->inner.message = "the sender could not start: " + started.error();
        return Sender(std::move(shared), std::thread());
    }
    return Sender(std::move(shared), std::move(started).value());
}

void Sender::stop() {
    if (!shared_) {
        return;
    }
    std::unique_lock guard(shared_->lock);
    shared_->inner.stopping = true;
    shared_->work.notify_all();
    shared_->state.notify_all();
    // The sending thread drains its queue and says goodbye; past the limit
    // its socket is shut down under it.
    shared_->work.wait_for(guard, CLOSE_WAIT, [&] { return shared_->inner.fd < 0; });
    if (shared_->inner.fd >= 0) {
        ::shutdown(shared_->inner.fd, SHUT_RDWR);
    }
    guard.unlock();
    shared_->connecting.end();
    if (thread_.joinable()) {
        thread_.join();
    }
    shared_.reset();
}

void Sender::submit(const MediaItem& item) {
    std::lock_guard guard(shared_->lock);
    if (shared_->inner.conn) {
        detail::submit(shared_->inner, item, now_us());
        shared_->work.notify_all();
    }
}

SenderState Sender::poll() {
    std::lock_guard guard(shared_->lock);
    Inner& inner = shared_->inner;
    detail::forget_old_sent(inner, now_us());
    SenderState state;
    state.message = inner.message;
    state.hub_name = inner.hub_name;
    state.bitrate = inner.bitrate;
    state.streaming = inner.conn.has_value() && !inner.refused;
    state.needs_setup = inner.needs_setup;
    state.keyframe_wanted = std::exchange(inner.keyframe_wanted, false);
    state.refused = inner.refused;
    state.wrong_hub = inner.wrong_hub;
    return state;
}

void Sender::set_stream_setup(const StreamSetup& setup) {
    std::lock_guard guard(shared_->lock);
    Inner& inner = shared_->inner;
    if (inner.setup == setup) {
        return;
    }
    if (setup.video_config.size() > MOST_VIDEO_CONFIG_BYTES ||
        (setup.audio && setup.audio->config.size() > MOST_AUDIO_CONFIG_BYTES)) {
        inner.message = "the stream setup is too large to send";
        return;
    }
    inner.setup = setup;
    if (inner.conn) {
        detail::begin_epoch(inner, next_epoch());
    }
    shared_->work.notify_all();
}

void Sender::set_obs_source(std::uint16_t width, std::uint16_t height, std::uint8_t showing,
                            std::uint8_t spare) {
    std::lock_guard guard(shared_->lock);
    Inner& inner = shared_->inner;
    const detail::ObsSourceInfo previous = inner.obs_source;
    inner.obs_source = detail::ObsSourceInfo{width, height, showing, spare};
    if (same_obs_source(previous, inner.obs_source)) {
        return;
    }
    if (inner.conn) {
        inner.conn->outgoing.emplace_back(
            detail::ControlMessage{detail::obs_source_bytes(inner.obs_source)});
        const bool resized =
            previous.showing == 2 || previous.width != width || previous.height != height;
        if (inner.setup && resized) {
            detail::begin_epoch(inner, next_epoch());
        }
    }
    shared_->work.notify_all();
}

void Sender::set_name(const std::string& name) {
    std::lock_guard guard(shared_->lock);
    Inner& inner = shared_->inner;
    if (inner.name == name) {
        return;
    }
    inner.name = name;
    if (inner.conn) {
        inner.conn->outgoing.emplace_back(detail::ControlMessage{detail::name_bytes(name)});
        shared_->work.notify_all();
    }
    shared_->state.notify_all();
}

void Sender::set_hub(std::optional<std::string> address, std::optional<std::string> expected_name,
                     std::optional<std::string> expected_id) {
    std::lock_guard guard(shared_->lock);
    Inner& inner = shared_->inner;
    if (inner.address == address && inner.expected_name == expected_name &&
        inner.expected_id == expected_id) {
        return;
    }
    inner.address = std::move(address);
    inner.expected_name = std::move(expected_name);
    inner.expected_id = std::move(expected_id);
    inner.refused = false;
    inner.wrong_hub = false;
    if (inner.fd >= 0) {
        ::shutdown(inner.fd, SHUT_RDWR);
    }
    shared_->work.notify_all();
    shared_->state.notify_all();
}

void Sender::set_device(std::uint32_t value) {
    std::lock_guard guard(shared_->lock);
    shared_->inner.device1 = static_cast<std::uint8_t>(value & 0xff);
    shared_->inner.device_flag = ((value >> 8) & 1) != 0;
    shared_->inner.device2 = static_cast<std::uint8_t>((value >> 16) & 0xff);
}

void Sender::wait_for_change(std::chrono::milliseconds limit) {
    std::unique_lock guard(shared_->lock);
    shared_->state.wait_for(guard, limit);
}

std::uint32_t next_epoch() {
    static std::mutex last_lock;
    static std::uint32_t last = 0;
    std::lock_guard guard(last_lock);
    std::uint32_t epoch = last + 1;
    const std::time_t now = std::time(nullptr);
    if (now > 0) {
        epoch = std::max<std::uint32_t>(epoch, static_cast<std::uint32_t>(now));
    }
    last = epoch;
    return epoch;
}

} // namespace camera_protocol::sender
