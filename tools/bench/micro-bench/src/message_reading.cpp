#include "measurements.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"
#include "sim_common/message_writes.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

namespace micro_bench {
namespace {

namespace wire = camera_protocol::wire;
namespace ws = camera_protocol::ws;
namespace message_reader = camera_protocol::message_reader;
using camera_protocol::Socket;

constexpr auto CONNECT_TIMEOUT = std::chrono::seconds(2);
// The reader gives up when nothing has come for this long.
constexpr auto QUIET_LIMIT = std::chrono::seconds(5);
constexpr auto READ_LIMIT = std::chrono::seconds(5);
constexpr std::uint64_t READ_WAIT_US = 500'000;
// Iterations first run and not counted: the reader's buffer grows to the
// largest message once per connection, and the connection's buffers settle.
constexpr double WARM_UP_S = 0.2;

// The Frames to send and what each takes on the wire.
struct Stream {
    std::string name;
    std::vector<wire::Frame> frames;
    std::vector<std::size_t> wire_bytes; // WebSocket header and payload
    std::size_t largest = 0;
};

Stream stream_of(std::string name, std::vector<wire::Frame> frames) {
    Stream stream{std::move(name), std::move(frames), {}, 0};
    std::vector<std::uint8_t> encoded;
    for (const wire::Frame& frame : stream.frames) {
        const auto head = wire::frame_head(frame);
        const ws::Bytes parts[] = {head, frame.data};
        ws::encode_message(ws::opcode::binary, parts, std::nullopt, encoded);
        stream.wire_bytes.push_back(encoded.size());
        stream.largest = std::max(stream.largest, encoded.size());
    }
    return stream;
}

// A loopback connection whose far end writes the stream's Frames, unmasked,
// one message each as the hub simulator does, round and round until it is
// ended. The writing thread is joined when the feed goes.
class Feed {
  public:
    static Result<std::unique_ptr<Feed>> start(const Stream& stream) {
        auto listener = camera_protocol::Listener::tcp_loopback();
        if (!listener) {
            return media_gen::failure("listening: " + listener.error().message);
        }
        auto addresses = camera_protocol::resolve("127.0.0.1:" + std::to_string(listener->port()));
        if (!addresses || addresses->empty()) {
            return media_gen::failure("resolving the loopback address");
        }
        auto reading = Socket::connect_tcp(addresses->front(), CONNECT_TIMEOUT);
        if (!reading) {
            return media_gen::failure("connecting: " + reading.error().message);
        }
        // A raw read waits no longer than this either.
        if (auto limited = reading->set_read_timeout(READ_LIMIT); !limited) {
            return media_gen::failure("setting the read timeout: " + limited.error().message);
        }
        auto writing = listener->accept(CONNECT_TIMEOUT);
        if (!writing) {
            return media_gen::failure("accepting: " + writing.error().message);
        }
        return std::unique_ptr<Feed>(
            new Feed(stream, std::move(reading).value(), std::move(writing).value()));
    }

    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    ~Feed() {
        stopping_ = true;
        // Wakes a write blocked on a full connection: it fails at once.
        writing_.shutdown_both();
        writer_.join();
    }

    Socket& reading() { return reading_; }

  private:
    Feed(const Stream& stream, Socket reading, Socket writing)
        : reading_(std::move(reading)), writing_(std::move(writing)),
          writer_([this, &stream] { write(stream); }) {}

    void write(const Stream& stream) {
        std::vector<std::uint8_t> scratch;
        for (std::size_t k = 0; !stopping_; k = (k + 1) % stream.frames.size()) {
            if (!sim_common::write_frame(writing_, stream.frames[k], std::nullopt, scratch)) {
                break;
            }
        }
        // Whatever ended the writing, the reader sees the end of the stream.
        writing_.shutdown_both();
    }

    Socket reading_;
    Socket writing_;
    std::atomic<bool> stopping_{false};
    std::thread writer_;
};

std::string broken_off(const message_reader::ReadOutcome& outcome) {
    if (std::holds_alternative<message_reader::NothingYet>(outcome)) {
        return "no whole message came within " + std::to_string(QUIET_LIMIT.count()) + " s";
    }
    if (std::holds_alternative<message_reader::Ended>(outcome)) {
        return "the stream ended";
    }
    if (std::holds_alternative<message_reader::TooLong>(outcome)) {
        return "a message was refused as too long";
    }
    if (const auto* malformed = std::get_if<message_reader::Malformed>(&outcome)) {
        return "malformed: " + malformed->error.message;
    }
    if (const auto* failure = std::get_if<message_reader::IoFailure>(&outcome)) {
        return "reading failed: " + failure->text;
    }
    return "the stream broke off";
}

void read_with_reader(benchmark::State& state, const Stream& stream) {
    auto feed = Feed::start(stream);
    if (!feed) {
        state.SkipWithError(feed.error().c_str());
        return;
    }
    message_reader::Reader reader;
    std::size_t k = 0;
    std::int64_t bytes = 0;
    // Set with every SkipWithError: the measurement ends after this iteration.
    bool failed = false;
    for (auto _ : state) {
        // Most calls read a part of a large message and give nothing yet;
        // a message that takes too long to complete ends the measurement.
        std::optional<std::chrono::steady_clock::time_point> quiet_since;
        while (true) {
            auto outcome = reader.next((*feed)->reading(), READ_WAIT_US);
            if (const auto* message = std::get_if<message_reader::MessageView>(&outcome)) {
                if (message->payload.size() !=
                    wire::FRAME_HEAD_LEN + stream.frames[k].data.size()) {
                    state.SkipWithError("a message of the wrong length came");
                    failed = true;
                }
                benchmark::DoNotOptimize(message->payload.data());
                break;
            }
            if (std::holds_alternative<message_reader::NothingYet>(outcome)) {
                const auto now = std::chrono::steady_clock::now();
                if (!quiet_since) {
                    quiet_since = now;
                }
                if (now - *quiet_since < QUIET_LIMIT) {
                    continue;
                }
            }
            state.SkipWithError(broken_off(outcome).c_str());
            failed = true;
            break;
        }
        if (failed) {
            break;
        }
        bytes += static_cast<std::int64_t>(stream.wire_bytes[k]);
        k = (k + 1) % stream.frames.size();
    }
    state.SetBytesProcessed(bytes);
}

void read_raw(benchmark::State& state, const Stream& stream) {
    auto feed = Feed::start(stream);
    if (!feed) {
        state.SkipWithError(feed.error().c_str());
        return;
    }
    // The receive buffer a reader would keep: room for the largest message.
    std::vector<std::uint8_t> buffer(stream.largest);
    const int fd = (*feed)->reading().fd();
    std::size_t k = 0;
    std::int64_t bytes = 0;
    // Set with every SkipWithError: the measurement ends after this iteration.
    bool failed = false;
    for (auto _ : state) {
        std::size_t got = 0;
        while (got < stream.wire_bytes[k]) {
            const ssize_t n = ::read(fd, buffer.data() + got, stream.wire_bytes[k] - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                state.SkipWithError("the stream broke off");
                failed = true;
                break;
            }
        }
        if (failed) {
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        bytes += static_cast<std::int64_t>(stream.wire_bytes[k]);
        k = (k + 1) % stream.frames.size();
    }
    state.SetBytesProcessed(bytes);
}

} // namespace

void register_message_reading(const Pictures& pictures) {
    // Kept for the whole run: the registered cases refer to them.
    static std::vector<std::unique_ptr<std::vector<std::uint8_t>>> payloads;
    static std::vector<std::unique_ptr<Stream>> streams;
    streams.push_back(std::make_unique<Stream>(stream_of("picture", pictures.frames)));
    for (const auto& [name, size] : {std::pair<const char*, std::size_t>{"64KiB", 64u << 10},
                                     {"1MiB", 1u << 20},
                                     {"4MiB", 4u << 20}}) {
        payloads.push_back(std::make_unique<std::vector<std::uint8_t>>());
        streams.push_back(std::make_unique<Stream>(
            stream_of(name, {frame_of_size(pictures, size, *payloads.back())})));
    }
    for (const auto& stream : streams) {
        const Stream* s = stream.get();
        benchmark::RegisterBenchmark(("read/reader/" + s->name).c_str(),
                                     [s](benchmark::State& state) { read_with_reader(state, *s); })
            ->UseRealTime()
            ->MinWarmUpTime(WARM_UP_S);
        benchmark::RegisterBenchmark(("read/raw/" + s->name).c_str(),
                                     [s](benchmark::State& state) { read_raw(state, *s); })
            ->UseRealTime()
            ->MinWarmUpTime(WARM_UP_S);
    }
}

} // namespace micro_bench
