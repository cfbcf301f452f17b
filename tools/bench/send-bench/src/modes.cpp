#include "modes.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/sender.hpp"
#include "process_info.hpp"

#include <chrono>
#include <thread>

namespace send_bench {
namespace {

using namespace std::chrono_literals;
namespace cp = camera_protocol;
namespace sender = camera_protocol::sender;
using Clock = std::chrono::steady_clock;

constexpr auto CONNECT_LIMIT = 5s;
// After the last picture: how long the receiver may take to have them all.
constexpr auto DRAIN_LIMIT = 2s;
constexpr auto DRAIN_STEP = 1ms;

// Picture k is due at start + k / fps; sleeping to absolute times keeps a
// late picture from delaying the ones after it.
class Pacer {
  public:
    explicit Pacer(std::uint32_t fps) : interval_(std::chrono::nanoseconds(1s) / fps) {}
    void wait_for_picture(std::size_t k) const {
        std::this_thread::sleep_until(start_ + interval_ * k);
    }

  private:
    Clock::time_point start_ = Clock::now();
    std::chrono::nanoseconds interval_;
};

// Ends the measured span once the receiver has every picture, or at the limit.
void await_arrivals(const LoopbackReceiver& receiver, std::size_t expected) {
    const auto limit = Clock::now() + DRAIN_LIMIT;
    while (receiver.received() < expected && Clock::now() < limit) {
        std::this_thread::sleep_for(DRAIN_STEP);
    }
}

std::uint32_t picture_duration_us(const StreamShape& shape) {
    return 1'000'000 / shape.fps;
}

// Any avcC-like bytes: the sender passes the record through unread.
std::vector<std::uint8_t> stand_in_avcc() {
    return {0x01, 0x64, 0x00, 0x28, 0xff, 0xe1, 0x00, 0x04, 0x67, 0x64,
            0x00, 0x28, 0x01, 0x00, 0x04, 0x68, 0xee, 0x3c, 0xb0};
}

void put_le(std::uint8_t* out, std::uint64_t value, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
}

// The measured span, started and ended on the submitting thread. The
// receiving thread is idle at the start (nothing sent yet) and at the end (all
// arrived), so its last noted CPU time stands for both moments.
struct Span {
    explicit Span(const LoopbackReceiver& receiver) : receiver_(receiver) {}

    void end(ModeRun& run) const {
        run.cpu_ns = process_cpu_ns().value_or(0) - cpu_ns_;
        run.submitting_cpu_ns = this_thread_cpu_ns() - submitting_ns_;
        run.receiving_cpu_ns = receiver_.cpu_ns() - receiving_ns_;
        run.wall_s = std::chrono::duration<double>(Clock::now() - wall_).count();
    }

  private:
    const LoopbackReceiver& receiver_;
    Clock::time_point wall_ = Clock::now();
    std::uint64_t cpu_ns_ = process_cpu_ns().value_or(0);
    std::uint64_t submitting_ns_ = this_thread_cpu_ns();
    std::uint64_t receiving_ns_ = receiver_.cpu_ns();
};

} // namespace

ModeRun run_sender_mode(const std::vector<Picture>& pictures, const StreamShape& shape) {
    ModeRun run;
    run.label = "sender (WebSocket)";
    std::unique_ptr<LoopbackReceiver> receiver;
    if (auto failed = LoopbackReceiver::start(ReceiverKind::websocket, receiver)) {
        run.notes.push_back(*failed);
        return run;
    }
    {
        sender::SenderConfig config;
        config.id = "send-bench";
        config.name = "send bench";
        config.max_bitrate = shape.bit_rate;
        auto camera = sender::Sender::start(config);
        sender::StreamSetup setup;
        setup.video_config = stand_in_avcc();
        setup.width = 1920;
        setup.height = 1080;
        setup.fps = static_cast<std::uint16_t>(shape.fps);
        setup.codec = cp::wire::VideoCodec::h264;
        camera.set_stream_setup(setup);
        camera.set_hub("127.0.0.1:" + std::to_string(receiver->port()), std::nullopt, std::nullopt);

        const auto connect_limit = Clock::now() + CONNECT_LIMIT;
        sender::SenderState state = camera.poll();
        while (!state.streaming && Clock::now() < connect_limit) {
            camera.wait_for_change(100ms);
            state = camera.poll();
        }
        if (!state.streaming) {
            run.notes.push_back("the sender did not connect: " + state.message);
            receiver->finish();
            return run;
        }

        const std::uint32_t duration_us = picture_duration_us(shape);
        bool key_wanted = false;
        std::size_t not_streaming = 0;
        Span span(*receiver);
        Pacer pacer(shape.fps);
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            pacer.wait_for_picture(k);
            // What an encoder does with the state: a requested key frame is
            // the next picture.
            state = camera.poll();
            key_wanted = key_wanted || state.keyframe_wanted;
            not_streaming += state.streaming ? 0 : 1;
            const Picture& picture = pictures[k];
            sender::MediaItem item;
            item.payload = picture.bytes;
            item.key_frame = picture.key_frame || key_wanted;
            if (item.key_frame && !picture.key_frame) {
                ++run.forced_keys;
            }
            key_wanted = false;
            item.duration_us = duration_us;
            item.kind = sender::MediaKind::video;
            const std::uint64_t now = cp::now_us();
            item.pts_us = now;
            item.submitted_us = now;
            camera.submit(item);
            ++run.submitted;
        }
        await_arrivals(*receiver, run.submitted);
        span.end(run);
        if (not_streaming > 0) {
            run.notes.push_back("the sender was not streaming at " + std::to_string(not_streaming) +
                                " pictures: " + camera.poll().message);
        }
    } // the sender closes its connection here
    run.received = receiver->finish();
    return run;
}

ModeRun run_raw_mode(const std::vector<Picture>& pictures, const StreamShape& shape) {
    ModeRun run;
    run.label = "raw write";
    std::unique_ptr<LoopbackReceiver> receiver;
    if (auto failed = LoopbackReceiver::start(ReceiverKind::raw, receiver)) {
        run.notes.push_back(*failed);
        return run;
    }
    {
        auto addresses = cp::resolve("127.0.0.1:" + std::to_string(receiver->port()));
        if (!addresses || addresses->empty()) {
            run.notes.push_back("cannot resolve the loopback address");
            receiver->finish();
            return run;
        }
        auto connected = cp::Socket::connect_tcp(addresses->front(), CONNECT_LIMIT);
        if (!connected) {
            run.notes.push_back("cannot connect: " + connected.error().message);
            receiver->finish();
            return run;
        }
        cp::Socket socket = std::move(connected).value();
        // The prefix and the picture are two writes; without this the second
        // could wait for the first's acknowledgement.
        (void)socket.set_nodelay(true);
        (void)socket.set_write_timeout(std::chrono::microseconds(2s));

        Span span(*receiver);
        Pacer pacer(shape.fps);
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            pacer.wait_for_picture(k);
            const Picture& picture = pictures[k];
            std::uint8_t prefix[RAW_PREFIX_BYTES];
            put_le(prefix, picture.bytes.size(), 4);
            put_le(prefix + 4, cp::now_us(), 8);
            auto written = socket.write_all(prefix);
            if (written) {
                written = socket.write_all(picture.bytes);
            }
            if (!written) {
                run.notes.push_back("write failed: " + written.error().message);
                break;
            }
            ++run.submitted;
        }
        await_arrivals(*receiver, run.submitted);
        span.end(run);
    } // the socket closes here, which ends the receiver's stream
    run.received = receiver->finish();
    return run;
}

} // namespace send_bench
