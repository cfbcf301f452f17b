/*
 * Encodes a whole loop of pictures or tone packets up front, so that sending it later costs no
 * encoding. Both encoders are opened, fed and emptied within one call, and the first failure ends
 * that call with its text. Pictures are put in place by index and all must arrive, while sound
 * packets are kept in the order they come out, after the settling ones.
 */
#include "media_gen/media_loop.hpp"

#include "media_gen/frame_number.hpp"
#include "media_gen/test_pattern.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace media_gen {
namespace {

// Packets the AAC encoder gives while it settles (its priming delay and the
// fade-in of the tone); left out so that the loop is steady throughout.
constexpr std::uint32_t SETTLING_PACKETS = 4;

} // namespace

std::uint32_t loop_picture_count(double seconds, std::uint32_t fps, std::uint32_t keyint) {
    keyint = std::max<std::uint32_t>(keyint, 1);
    double pictures = std::max(seconds, 0.0) * fps;
    // 2.5 seconds at 30 fps with a key frame every 30 is 75 pictures, 2.5 intervals, so 3
    // intervals or 90 pictures. The small subtraction keeps a rounding error just above a whole
    // number from adding an interval.
    auto intervals = static_cast<std::uint32_t>(std::ceil(pictures / keyint - 1e-9));
    return std::max<std::uint32_t>(intervals, 1) * keyint;
}

Result<VideoLoop> encode_video_loop(const VideoSettings& settings, std::uint32_t picture_count) {
    auto started = std::chrono::steady_clock::now();
    auto opened = VideoEncoder::open(settings);
    if (!opened) {
        return failure(std::move(opened).error());
    }
    VideoEncoder encoder = std::move(opened).value();
    // One slot for each picture, filled by the index the encoder reports; a slot still empty after
    // the flush means a picture was lost.
    std::vector<std::optional<EncodedUnit>> coded(picture_count);
    auto keep = [&](std::vector<EncodedPicture>&& pictures) {
        for (EncodedPicture& picture : pictures) {
            if (picture.index >= 0 && picture.index < static_cast<std::int64_t>(picture_count)) {
                coded[static_cast<std::size_t>(picture.index)] =
                    EncodedUnit{std::move(picture.data), picture.key_frame};
            }
        }
    };
    // One picture is reused throughout: the flash or pattern redraws the part below the band, and
    // the number is burned in afterwards.
    Picture picture = Picture::black(settings.width, settings.height);
    for (std::uint32_t index = 0; index < picture_count; ++index) {
        if (settings.flash_every > 0 && index % settings.flash_every == 0) {
            draw_flash(picture);
        } else {
            draw_moving_pattern(picture, index);
        }
        // The cast wraps, so picture 65536 shows 0 again.
        burn_frame_number(picture, static_cast<std::uint16_t>(index));
        auto pictures = encoder.encode(picture, index % settings.keyint == 0);
        if (!pictures) {
            return failure(std::move(pictures).error());
        }
        keep(std::move(pictures).value());
    }
    // Pictures the encoder still holds must be drained before the slots are checked, or they would
    // count as lost.
    auto rest = encoder.flush();
    if (!rest) {
        return failure(std::move(rest).error());
    }
    keep(std::move(rest).value());

    VideoLoop loop;
    loop.settings = settings;
    loop.record = encoder.record();
    loop.pictures.reserve(picture_count);
    for (auto& unit : coded) {
        if (!unit) {
            return failure("the video encoder lost a picture");
        }
        loop.pictures.push_back(std::move(*unit));
    }
    // Playback wraps from the last picture to the first, which must therefore decode on its own. A
    // `picture_count` of 0 also ends here as a failure.
    if (loop.pictures.empty() || !loop.pictures.front().key_frame) {
        return failure("the video encoder did not start with a key frame");
    }
    // Covers opening the encoder and drawing the pictures as well as coding them.
    loop.encode_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return loop;
}

Result<SoundLoop> encode_tone_loop(const ToneSettings& settings, std::uint32_t packet_count) {
    auto opened = ToneEncoder::open(settings);
    if (!opened) {
        return failure(std::move(opened).error());
    }
    ToneEncoder encoder = std::move(opened).value();
    // The loop's first packet decodes to the input from this sample on: a
    // burst starts there.
    const std::uint64_t first = std::uint64_t{SETTLING_PACKETS} * AAC_FRAME_SAMPLES;
    // The encoder's leading silence shifts its output later than its input. With a delay of 1024
    // samples, output sample 4096 comes from input sample 3072, so the burst origin is 3072. It
    // has to be set before the first call to next.
    const std::uint64_t delay = encoder.delay_samples();
    encoder.set_burst_origin(first >= delay ? first - delay : 0);
    SoundLoop loop;
    loop.settings = settings;
    loop.audio_specific_config = encoder.audio_specific_config();
    std::uint32_t skipped = 0;
    // Bounded: the encoder gives one packet per call once primed.
    for (std::uint32_t call = 0;
         loop.packets.size() < packet_count && call < packet_count + SETTLING_PACKETS + 16;
         ++call) {
        auto packets = encoder.next();
        if (!packets) {
            return failure(std::move(packets).error());
        }
        for (auto& data : *packets) {
            // Counts packets that came out, not calls, so calls that return nothing while the
            // encoder primes do not use up the settling allowance.
            if (skipped < SETTLING_PACKETS) {
                ++skipped;
            } else if (loop.packets.size() < packet_count) {
                loop.packets.push_back(EncodedUnit{std::move(data), true});
            }
        }
    }
    // Reached when the call limit runs out first: 100 packets allow at most 120 calls.
    if (loop.packets.size() < packet_count) {
        return failure("the aac encoder gave too few packets");
    }
    return loop;
}

} // namespace media_gen
