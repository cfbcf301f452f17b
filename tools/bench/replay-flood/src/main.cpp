// Feeds one replay clip a real first picture and then a flood of frames of
// `--data-bytes` bytes each, as a hub that misbehaves could, and prints how
// many the clip took and how it ended. The peak resident size is read from
// outside (/usr/bin/time -v).
#include "core/host.hpp"
#include "core/stage.hpp"
#include "media_gen/media_loop.hpp"
#include "replay/clip.hpp"
#include "replay/screen.hpp"
#include "sim_common/option_values.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace obs_camera_plugin;
namespace wire = camera_protocol::wire;

// A host that shows everything and records nothing.
class QuietHost final : public Host {
  public:
    // Microseconds on the steady clock, which cannot step backwards, so successive calls never
    // give a falling time. The value counts from that clock's own epoch and is no wall-clock date.
    std::uint64_t now_us() const override {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    bool show(const decode::Image&, std::uint64_t) override { return true; }
    void blank() override {}
    void play(const SoundBlock&) override {}
    void refresh_view() override {}

  protected:
    void write_log(int, std::string_view) const override {}
};

struct Options {
    // The most frames the loop in main sends; a clip that ends sooner stops it early.
    std::uint64_t frames = 50'000'000;
    std::uint32_t data_bytes = 0;
    std::uint16_t fps = 30;
    // The clip's length: long enough that its frame rate allows the flood.
    std::uint64_t seconds = 3'600;
    bool help = false;
};

// The first callback singles out --help, the one name whose value is not read. The second stores
// each value in the captured options, so a repeated option keeps its last value.
sim_common::Result<Options> read_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto read = sim_common::read_arguments(
        arguments, [](std::string_view name) { return name == "--help"; },
        [&](const sim_common::Argument& a) -> sim_common::Result<bool> {
            using sim_common::number;
            if (a.name == "--help") {
                options.help = true;
            } else if (a.name == "--frames") {
                // At least 1, because frame 0 is the real key picture the clip starts from.
                auto n = number<std::uint64_t>("--frames", a.value, 1, 1'000'000'000);
                if (!n) {
                    return sim_common::failure(n.error());
                }
                options.frames = *n;
            } else if (a.name == "--data-bytes") {
                // Zero is allowed and gives flood frames with empty data.
                auto n = number<std::uint32_t>("--data-bytes", a.value, 0, 1'000'000);
                if (!n) {
                    return sim_common::failure(n.error());
                }
                options.data_bytes = *n;
            } else if (a.name == "--fps") {
                auto n = number<std::uint16_t>("--fps", a.value, 0, 65'535);
                if (!n) {
                    return sim_common::failure(n.error());
                }
                options.fps = *n;
            } else if (a.name == "--seconds") {
                // The upper limit keeps the clip's end at about 10^15 microseconds, far inside 64
                // bits.
                auto n = number<std::uint64_t>("--seconds", a.value, 1, 1'000'000'000);
                if (!n) {
                    return sim_common::failure(n.error());
                }
                options.seconds = *n;
            } else {
                // False means the name is not one of these, while a failure carries the text about
                // a bad value.
                return false;
            }
            return true;
        });
    if (!read) {
        return sim_common::failure(read.error());
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    auto options = read_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "replay-flood: %s\n", options.error().c_str());
        return 2;
    }
    if (options->help) {
        std::printf("replay-flood [--frames N] [--data-bytes B] [--fps F] [--seconds S]\n");
        return 0;
    }
    media_gen::VideoSettings settings;
    settings.width = 160;
    settings.height = 90;
    settings.codec = media_gen::VideoCodec::hevc;
    auto loop = media_gen::encode_video_loop(settings, 1);
    if (!loop) {
        std::fprintf(stderr, "replay-flood: %s\n", loop.error().c_str());
        return 1;
    }

    QuietHost host;
    Stage stage(host, 16'667);
    // The callback drops whatever the screen addresses to the hub and reports success, so the run
    // needs no connection.
    replay::Screen screen(stage, "flood",
                          [](const wire::ViewerToHub&) -> Result<void> { return {}; });
    replay::Replay replay;
    const std::uint64_t from_us = 1'000'000;
    // With the default 3,600 seconds the clip runs from 1,000,000 to 3,601,000,000 microseconds.
    const std::uint64_t to_us = from_us + options->seconds * 1'000'000;
    std::string ended;
    // Passes one message through the replay as a hub message. The text has to be copied before
    // settle, because the outcome is moved into it. Once a non-empty text is kept, later outcomes
    // do not replace it.
    auto send = [&](const wire::HubToViewer::Kind& message) {
        replay::Outcome outcome = replay.handle(wire::HubToViewer{message}, host.now_us(), screen);
        if (outcome.kind != replay::Outcome::Kind::nothing && ended.empty()) {
            ended = outcome.text;
        }
        replay.settle(std::move(outcome), screen);
    };
    // The order matters: the clip is announced first, then the stream's config, then frames
    // carrying the config's epoch, 1.
    send(wire::Clip{1, from_us, to_us, 100});
    wire::StreamConfig config;
    config.epoch = 1;
    config.codec = wire::VideoCodec::hevc;
    config.width = settings.width;
    config.height = settings.height;
    config.fps = options->fps;
    config.record = loop->record;
    send(config);

    // One zeroed buffer, allocated once and only viewed by the frames, so the flood's own data
    // stays at `--data-bytes` however many frames are sent. It has to outlive the loop.
    const std::vector<std::uint8_t> data(options->data_bytes, 0);
    wire::Frame frame;
    frame.epoch = 1;
    frame.track = wire::Track::video;
    frame.duration_us = 1;
    std::uint64_t taken = 0;
    for (std::uint64_t seq = 0; seq < options->frames && replay.clip(); ++seq) {
        // The option's limit of 1,000,000,000 frames fits in 32 bits, so the sequence number does
        // not wrap.
        frame.seq = static_cast<std::uint32_t>(seq);
        frame.key_frame = seq == 0;
        // Captures lie one microsecond apart: the default 50,000,000 frames cover only 50 seconds
        // of the clip. With `--seconds 1`, frame 1,000,000 would already reach the clip's end.
        frame.capture_us = from_us + seq;
        frame.data = seq == 0 ? std::span<const std::uint8_t>(loop->pictures[0].data)
                              : std::span<const std::uint8_t>(data);
        send(frame);
        // Checked again after sending, so the frame that ended the clip is not counted as taken.
        if (replay.clip()) {
            ++taken;
        }
    }
    std::printf("frames taken: %llu of %llu, %u data bytes each\n",
                static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(options->frames), options->data_bytes);
    std::printf("clip: %s\n", ended.empty() ? "still open" : ended.c_str());
    // The status is 0 whether the clip ended or stayed open; the two printed lines carry the
    // result.
    return 0;
}
