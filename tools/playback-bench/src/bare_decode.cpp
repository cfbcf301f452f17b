/*
 * Measures what decoding costs without OBS around it. record_stream() watches a hub camera and
 * keeps a gap-free run of video access units that begins at a key frame, together with the
 * configuration they need. bare_decode() then plays that run through one decoder again and again,
 * timing the thread's CPU use and the wall clock. Starting at a key frame is what lets the same
 * units be repeated without a new decoder.
 */
#include "bare_decode.hpp"

#include "camera_protocol/wire.hpp"
#include "decode/decoder.hpp"
#include "hub/watch.hpp"
#include "proc.hpp"

#include <chrono>

namespace playback_bench {
namespace {

namespace wire = camera_protocol::wire;
using media_gen::failure;
using obs_camera_plugin::decode::Decoder;

// Limits one read, so that the loop in record_stream() gets back to its deadline check even when
// the camera is silent.
constexpr std::uint64_t READ_WAIT_US = 200'000;

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// One pass over the stream; the number of pictures that came out. With
// `walls`, the wall time of each call that gave a picture is added to it.
Result<std::uint64_t> decode_pass(Decoder& decoder, const RecordedStream& stream,
                                  std::vector<double>* walls) {
    std::uint64_t pictures = 0;
    for (const auto& unit : stream.access_units) {
        const std::uint64_t before = steady_ns();
        auto picture = decoder.decode(unit);
        const std::uint64_t after = steady_ns();
        if (!picture) {
            return failure(picture.error());
        }
        // No picture is not an error, as a decoder may take in a unit before it gives anything
        // out. Such a call adds neither to the count nor to the wall times.
        if (picture->has_value()) {
            ++pictures;
            if (walls != nullptr) {
                walls->push_back(static_cast<double>(after - before) / 1e6);
            }
        }
    }
    return pictures;
}

} // namespace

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
    // Covers the whole recording. Neither a new configuration nor a restart at a key frame extends
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (stream.access_units.size() < pictures) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return failure("watching " + camera + ": only " +
                           std::to_string(stream.access_units.size()) + " pictures came");
        }
        auto message = watch->next(READ_WAIT_US);
        if (!message) {
            return failure("watching " + camera + ": " + message.error());
        }
        if (!*message) {
            continue;
        }
        auto decoded = wire::CameraMessage::decode(**message);
        if (!decoded) {
            return failure("watching " + camera + ": " + std::string(decoded.error().text()));
        }
        if (auto* config = decoded->get_if<wire::StreamConfig>()) {
            // Units recorded under the earlier configuration may not decode with the new one, so
            // the recording starts from nothing.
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
        // With 7 and 8 recorded, a 10 breaks the run: the units are dropped, and 10 is kept only
        // if it is a key frame. The sum wraps in 32 bits, so 0 follows 4,294,967,295 without a
        // gap.
        bool in_sequence = have_last && frame->seq == last_seq + 1;
        if (!in_sequence) {
            // Start (again) at a key frame.
            stream.access_units.clear();
            stream.bytes = 0;
            if (!frame->key_frame) {
                // Makes the next frame count as out of sequence too, so frames are skipped until a
                // key frame comes.
                have_last = false;
                continue;
            }
        }
        have_last = true;
        last_seq = frame->seq;
        // Copied because the decoded message lasts only for this turn of the loop.
        stream.access_units.emplace_back(frame->data.begin(), frame->data.end());
        stream.bytes += frame->data.size();
    }
    return stream;
}

// Plays whole passes until at least least_pictures came out: if a pass gives 60 and 100 are asked
// for, two passes run and 120 are counted. With 0 asked for, only the warm-up pass runs.
Result<DecodeCost> bare_decode(const RecordedStream& stream, std::uint64_t least_pictures) {
    if (stream.access_units.empty()) {
        return failure("nothing to decode");
    }
    auto decoder = Decoder::create(stream.config);
    if (!decoder) {
        return failure(decoder.error());
    }
    // The first pass warms caches and the decoder's picture pool.
    if (auto first = decode_pass(*decoder, stream, nullptr); !first) {
        return failure(first.error());
    }
    DecodeCost cost;
    const std::uint64_t cpu_start = this_thread_cpu_ns();
    const std::uint64_t wall_start = steady_ns();
    while (cost.pictures < least_pictures) {
        auto pass = decode_pass(*decoder, stream, &cost.picture_wall_ms);
        if (!pass) {
            return failure(pass.error());
        }
        // Without this check a decoder that gives nothing would keep the loop running forever.
        if (*pass == 0) {
            return failure("the decoder gave no pictures");
        }
        cost.pictures += *pass;
    }
    cost.cpu_ns = this_thread_cpu_ns() - cpu_start;
    cost.wall_ns = steady_ns() - wall_start;
    return cost;
}

} // namespace playback_bench
