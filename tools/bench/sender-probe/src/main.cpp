// sender-probe --hub HOST:PORT [--seconds S]: runs a camera sender for S
// seconds (20) against the hub, fed 30 pictures a second of 25,000 bytes (a
// key frame every second or when asked) and sound every 21 ms, then prints
// the process's peak resident memory, its CPU seconds, how far the next epoch
// is ahead of the wall clock and the sender's last message. The hub's side
// (connections, pongs) is in hub-sim's ingest log.
#include "bench_common/cpu_time.hpp"
#include "camera_protocol/clock.hpp"
#include "camera_protocol/sender.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace sender = camera_protocol::sender;
using camera_protocol::now_us;

constexpr std::uint64_t PICTURE_US = 33'333;
constexpr std::uint64_t SOUND_US = 21'333;

// VmHWM of /proc/self/status in MiB, or -1.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return -1;
}

sender::StreamSetup stream_setup() {
    sender::StreamSetup setup;
    setup.video_config = {1, 0x64, 0, 0x1f, 0xff, 0xe0, 0x00};
    setup.width = 1920;
    setup.height = 1080;
    setup.fps = 30;
    setup.codec = camera_protocol::wire::VideoCodec::h264;
    setup.audio = sender::AudioSetup{{0x11, 0x90}, 48000, 2};
    return setup;
}

} // namespace

int main(int argc, char** argv) {
    std::string hub;
    double seconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--hub") {
            hub = argv[i + 1];
        } else if (name == "--seconds") {
            seconds = std::strtod(argv[i + 1], nullptr);
        }
    }
    if (hub.empty() || !(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "usage: sender-probe --hub HOST:PORT [--seconds S (0-3600]]\n");
        return 2;
    }

    sender::Sender camera = sender::Sender::start({"probe-camera", "OBS", "Probe", 10'000'000});
    camera.set_stream_setup(stream_setup());
    camera.set_hub(hub, std::nullopt, std::nullopt);

    const std::vector<std::uint8_t> picture(25'000, 0x55);
    const std::vector<std::uint8_t> packet(300, 0x21);
    const std::uint64_t start = now_us();
    const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e6);
    std::uint64_t pictures = 0;
    std::uint64_t sounds = 0;
    for (std::uint64_t now = now_us(); now < end; now = now_us()) {
        if (now >= start + pictures * PICTURE_US) {
            const bool key = pictures % 30 == 0 || camera.poll().keyframe_wanted;
            camera.submit({picture, start + pictures * PICTURE_US, now, PICTURE_US,
                           sender::MediaKind::video, key});
            ++pictures;
        }
        if (now >= start + sounds * SOUND_US) {
            camera.submit(
                {packet, start + sounds * SOUND_US, now, SOUND_US, sender::MediaKind::sound, true});
            ++sounds;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const sender::SenderState state = camera.poll();
    const long long lead =
        static_cast<long long>(sender::next_epoch()) - static_cast<long long>(std::time(nullptr));
    std::printf("seconds %.1f\npeak_rss_mib %.1f\ncpu_s %.2f\nnext_epoch_ahead_s %lld\n"
                "message %s\n",
                seconds, peak_rss_mib(),
                static_cast<double>(bench_common::process_cpu_ns().value_or(0)) / 1e9, lead,
                state.message.c_str());
    return 0;
}
