/*
 * Records a run of encoded video from a hub and measures what decoding it costs. record_stream
 * gathers consecutive access units from a key frame on, together with the configuration a decoder
 * is created from. The recording is then played round and round through one decoder, either by
 * bare_decode on the calling thread or by DecodeBeside on its own thread until it is destroyed.
 * Both pace units with wait_for_turn and time them with decode_one. DecodeBeside's totals only
 * grow and are shared under a mutex, so a window is measured by reading so_far at both ends and
 * passing the two to cost_between.
 */
#include "bare_decode.hpp"

#include "camera_protocol/wire.hpp"
#include "decode/decoder.hpp"
#include "hub/watch.hpp"
#include "proc.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>

namespace playback_bench {
namespace {

namespace wire = camera_protocol::wire;
using media_gen::failure;
using obs_camera_plugin::decode::Decoder;

// Handed to each read of the watch as its wait, 0.2 s. record_stream looks at its deadline between
// reads, so a longer wait here could make it notice the deadline later.
constexpr std::uint64_t READ_WAIT_US = 200'000;

// The steady clock does not jump when the system time is set, so differences are sound; a single
// value means nothing by itself.
std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Decodes one access unit, adding what the call cost to `cost` (and, when it
// gave a picture and `walls` is given, the call's wall time to `walls`).
Result<void> decode_one(Decoder& decoder, std::span<const std::uint8_t> unit, DecodeCost& cost,
                        std::vector<double>* walls) {
    // The CPU readings enclose the wall readings. CPU time therefore includes releasing the
    // picture, while wall time stops as soon as decode returns.
    const std::uint64_t cpu_before = this_thread_cpu_ns();
    const std::uint64_t before = steady_ns();
    auto picture = decoder.decode(unit);
    const std::uint64_t after = steady_ns();
    // A failed call returns before anything is added, so `cost` holds successful calls only.
    if (!picture) {
        return failure(picture.error());
    }
    // A successful call may give no picture. Its time still counts in the totals, but it adds
    // neither to the picture count nor to `walls`, which keeps one entry per picture.
    const bool got = picture->has_value();
    picture->reset(); // released before the clock stops, as the worker releases its own
    cost.cpu_ns += this_thread_cpu_ns() - cpu_before;
    cost.wall_ns += after - before;
    if (got) {
        ++cost.pictures;
        if (walls != nullptr) {
            walls->push_back(static_cast<double>(after - before) / 1e6);
        }
    }
    return {};
}

// Waits for the next unit's turn on `next_ns`, one interval after the last
// one's; a turn is never further ahead than one interval.
void wait_for_turn(std::uint64_t interval_ns, std::uint64_t& next_ns) {
    const std::uint64_t now = steady_ns();
    if (next_ns > now) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(next_ns - now));
    }
    // `now` was taken before the sleep, so oversleeping does not add up. With an interval of 33
    // and a turn at 100, arriving at 90 sleeps for 10 and sets the next turn to 133. Arriving late
    // at 150 sets it to 183: the missed time is dropped, not made up by a burst of units.
    next_ns = std::max(next_ns, now) + interval_ns;
}

// One pass over the stream, adding what its decode calls cost to `cost`. With
// an interval, each unit waits for its turn on `next_ns`.
Result<void> decode_pass(Decoder& decoder, const RecordedStream& stream, std::uint64_t interval_ns,
                         std::uint64_t& next_ns, DecodeCost& cost, std::vector<double>* walls) {
    // Stops at the first unit that fails; what earlier units cost stays in `cost`. The decoder is
    // not reset between passes, and each pass begins again at the recording's key frame.
    for (const auto& unit : stream.access_units) {
        if (interval_ns > 0) {
            wait_for_turn(interval_ns, next_ns);
        }
        if (auto one = decode_one(decoder, unit, cost, walls); !one) {
            return one;
        }
    }
    return {};
}

} // namespace

// Keeps one growing run of units and throws it away whenever it stops being decodable from its
// start: on a new configuration or a gap in the sequence. The loop ends when the current run is
// long enough, so pictures dropped on the way do not count.
Result<RecordedStream> record_stream(const std::string& hub, const std::string& camera,
                                     std::uint32_t pictures, std::uint32_t timeout_ms) {
    obs_camera_plugin::hub::Target target{.hub = hub, .camera = camera};
    auto url = target.watch_url(false);
    if (!url) {
        return failure(url.error());
    }
    auto watch = obs_camera_plugin::hub::Watch::open(target, *url);
    if (!watch) {
        return failure("watching " + camera + ": " + watch.error());
    }
    RecordedStream stream;
    bool configured = false;
    bool have_last = false;
    std::uint32_t last_seq = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (stream.access_units.size() < pictures) {
        // Tested on each round, so a stream that keeps sending but never yields a long enough run
        // ends here too. The count in the message is that of the current run.
        if (std::chrono::steady_clock::now() >= deadline) {
            return failure("watching " + camera + ": only " +
                           std::to_string(stream.access_units.size()) + " pictures came");
        }
        auto message = watch->next(READ_WAIT_US);
        if (!message) {
            return failure("watching " + camera + ": " + message.error());
        }
        // Nothing has come yet, which is no error; go round and look at the deadline again.
        if (!*message) {
            continue;
        }
        auto decoded = wire::CameraMessage::decode(**message);
        if (!decoded) {
            return failure("watching " + camera + ": " + std::string(decoded.error().text()));
        }
        // Units gathered under the previous configuration do not belong with the new one, so
        // recording starts afresh. Clearing have_last makes the next video frame count as out of
        // sequence, which forces a wait for a key frame.
        if (auto* config = decoded->get_if<wire::StreamConfig>()) {
            stream = RecordedStream{};
            stream.config = *config;
            configured = true;
            have_last = false;
            continue;
        }
        auto* frame = decoded->get_if<wire::Frame>();
        if (!configured || frame == nullptr || frame->track != wire::Track::video) {
            continue;
        }
        // After 41 only 42 continues the run. If 43 comes, the units so far are dropped; 43 starts
        // a new run if it is a key frame, otherwise frames are passed over until one is. A key
        // frame that is in sequence is simply appended.
        bool in_sequence = have_last && frame->seq == last_seq + 1;
        if (!in_sequence) {
            // Start (again) at a key frame.
            stream.access_units.clear();
            stream.bytes = 0;
            if (!frame->key_frame) {
                have_last = false;
                continue;
            }
        }
        have_last = true;
        last_seq = frame->seq;
        // The bytes are copied because the frame's data is a view of the message, which is gone
        // after this round.
        stream.access_units.emplace_back(frame->data.begin(), frame->data.end());
        stream.bytes += frame->data.size();
    }
    return stream;
}

// Counts whole passes, so more pictures than asked for may come out: with 30 units giving a
// picture each and 100 wanted, four passes give 120. With `least_pictures` 0, just the warming
// pass runs and the cost is empty.
Result<DecodeCost> bare_decode(const RecordedStream& stream, std::uint64_t least_pictures,
                               std::uint64_t interval_ns) {
    if (stream.access_units.empty()) {
        return failure("nothing to decode");
    }
    auto decoder = Decoder::create(stream.config);
    if (!decoder) {
        return failure(decoder.error());
    }
    // The first pass, back to back, warms the decoder's picture pool.
    std::uint64_t next_ns = 0;
    // Thrown away, so the first pass does not weigh on the result.
    DecodeCost warm;
    if (auto first = decode_pass(*decoder, stream, 0, next_ns, warm, nullptr); !first) {
        return failure(first.error());
    }
    DecodeCost cost;
    cost.interval_ns = interval_ns;
    // The first timed unit is due at once. The schedule then runs on across passes, with no break
    // between the last unit and the first of the next round.
    next_ns = steady_ns();
    while (cost.pictures < least_pictures) {
        const std::uint64_t before = cost.pictures;
        auto pass =
            decode_pass(*decoder, stream, interval_ns, next_ns, cost, &cost.picture_wall_ms);
        if (!pass) {
            return failure(pass.error());
        }
        // A whole pass without a picture would leave the count where it was and the loop would not
        // end.
        if (cost.pictures == before) {
            return failure("the decoder gave no pictures");
        }
    }
    return cost;
}

// Both readings must come from the same growing cost, the earlier one first, because the unsigned
// differences would wrap the other way round.
DecodeCost cost_between(const DecodeCost& earlier, const DecodeCost& later) {
    DecodeCost spent;
    spent.interval_ns = later.interval_ns;
    spent.pictures = later.pictures - earlier.pictures;
    spent.cpu_ns = later.cpu_ns - earlier.cpu_ns;
    spent.wall_ns = later.wall_ns - earlier.wall_ns;
    // Wall times are only appended, so the earlier reading's entries are the first ones of the
    // later reading. With 300 earlier and 480 later, the last 180 belong to the window. The
    // minimum keeps the start inside the list.
    const std::size_t from = std::min(earlier.picture_wall_ms.size(), later.picture_wall_ms.size());
    spent.picture_wall_ms.assign(later.picture_wall_ms.begin() + static_cast<std::ptrdiff_t>(from),
                                 later.picture_wall_ms.end());
    return spent;
}

// What the decoding thread works on and what others read from it. After start, the decoder is used
// by that thread alone and needs no lock; the thread id is atomic because it is read without the
// mutex.
struct DecodeBeside::Parts {
    Parts(Decoder made, const RecordedStream& recorded, std::uint64_t interval)
        : decoder(std::move(made)), stream(recorded), interval_ns(interval) {
        cost.interval_ns = interval;
    }

    Decoder decoder;
    const RecordedStream& stream;
    std::uint64_t interval_ns;
    std::atomic<pid_t> thread_id{0};
    mutable std::mutex cost_mutex; // guards cost and failure, never held across a decode
    DecodeCost cost;
    std::optional<std::string> failure;
};

Result<std::unique_ptr<DecodeBeside>> DecodeBeside::start(const RecordedStream& stream,
                                                          std::uint64_t interval_ns) {
    // With no units, the loop in run would spin without ever waiting.
    if (stream.access_units.empty()) {
        return failure("nothing to decode");
    }
    if (interval_ns == 0) {
        return failure("a decode beside a worker needs the camera's interval");
    }
    auto decoder = Decoder::create(stream.config);
    if (!decoder) {
        return failure(decoder.error());
    }
    auto parts = std::make_unique<Parts>(std::move(decoder).value(), stream, interval_ns);
    auto beside = std::unique_ptr<DecodeBeside>(new DecodeBeside(std::move(parts)));
    // Started once the object is complete, since run uses parts_ straight away. The plain pointer
    // stays good when the unique_ptr is moved to the caller, as the object itself stays where it
    // is.
    beside->thread_ = std::jthread([raw = beside.get()](std::stop_token stop) { raw->run(stop); });
    return beside;
}

DecodeBeside::DecodeBeside(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because destroying parts_ needs the complete Parts. The jthread's own destructor
// asks for the stop and joins.
DecodeBeside::~DecodeBeside() = default;

void DecodeBeside::run(std::stop_token stop) {
    // The kernel's id for this thread, not the std::thread one; per-thread CPU time is looked up
    // by it.
    parts_->thread_id.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    std::uint64_t next_ns = steady_ns();
    // Each unit is decoded into a cost of its own and added under the lock, so
    // that a reading never waits for a decode.
    while (!stop.stop_requested()) {
        for (const auto& unit : parts_->stream.access_units) {
            wait_for_turn(parts_->interval_ns, next_ns);
            // Asked again after the wait, where most of a stop's delay is spent, so that no
            // further unit is decoded once a stop has come.
            if (stop.stop_requested()) {
                return;
            }
            DecodeCost one;
            auto decoded = decode_one(parts_->decoder, unit, one, &one.picture_wall_ms);
            std::scoped_lock lock(parts_->cost_mutex);
            if (!decoded) {
                // The first failure ends the thread for good. The costs gathered so far stay
                // readable, so a caller has to ask failure_text to know that they no longer grow.
                parts_->failure = decoded.error();
                return;
            }
            parts_->cost.pictures += one.pictures;
            parts_->cost.cpu_ns += one.cpu_ns;
            parts_->cost.wall_ns += one.wall_ns;
            parts_->cost.picture_wall_ms.insert(parts_->cost.picture_wall_ms.end(),
                                                one.picture_wall_ms.begin(),
                                                one.picture_wall_ms.end());
        }
    }
}

// Copies everything under one lock, so counts, times and the list of wall times belong to the same
// moment. The list grows for as long as the thread decodes, and the copy with it.
DecodeCost DecodeBeside::so_far() const {
    std::scoped_lock lock(parts_->cost_mutex);
    return parts_->cost;
}

// 0 stands for a thread that has not stored its id yet; no running thread has that id.
std::optional<pid_t> DecodeBeside::thread_id() const {
    const pid_t id = parts_->thread_id.load();
    return id == 0 ? std::nullopt : std::optional<pid_t>(id);
}

// Empty until the id is known, and also when the lookup itself gives nothing.
std::optional<std::uint64_t> DecodeBeside::thread_cpu_ns() const {
    const auto id = thread_id();
    return id ? bench_common::thread_cpu_ns(*id) : std::nullopt;
}

std::optional<std::string> DecodeBeside::failure_text() const {
    std::scoped_lock lock(parts_->cost_mutex);
    return parts_->failure;
}

} // namespace playback_bench
