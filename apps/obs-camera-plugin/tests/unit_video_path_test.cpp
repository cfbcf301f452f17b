// The video path's key-frame rule, seen through what it decodes: every decoded
// picture leaves a row in the timing log, so the rows name exactly the frames
// that were decoded.
#include "camera/video_path.hpp"
#include "media_gen/media_loop.hpp"
#include "support/recording_host.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace obs_camera_plugin::camera {
namespace {

namespace wire = camera_protocol::wire;

// Key frames fall on sequence numbers 0, 10 and 20 of the thirty sent, which is where decoding can
// resume in the cases below.
constexpr std::uint32_t keyint = 10;

const media_gen::VideoLoop& loop() {
    // Encoded once, on first use, and kept until the program ends, so spans into its pictures stay
    // valid for every case.
    static const media_gen::VideoLoop made = [] {
        media_gen::VideoSettings settings;
        settings.width = 160;
        settings.height = 90;
        settings.keyint = keyint;
        return media_gen::encode_video_loop(settings, 3 * keyint).value();
    }();
    return made;
}

wire::StreamConfig config_of(std::uint32_t epoch) {
    wire::StreamConfig config;
    config.epoch = epoch;
    config.codec = wire::VideoCodec::h264;
    config.width = loop().settings.width;
    config.height = loop().settings.height;
    config.fps = 30;
    config.record = loop().record;
    return config;
}

// What the test sends: picture `index` of the loop as frame (epoch, seq), a
// new configuration first, or bytes no decoder takes.
struct Sent {
    std::uint32_t epoch = 1;
    // Chooses the picture as well as the number: changing it sends another picture of the loop.
    std::uint32_t seq = 0;
    // The configuration goes out just before this frame and carries the frame's epoch.
    bool configure = false;
    bool garbage = false;
};

// Frames 0..29 of epoch 1 with the loop's pictures, changed by `edit`.
std::vector<Sent> stream(const std::function<void(std::vector<Sent>&)>& edit) {
    std::vector<Sent> sent;
    for (std::uint32_t seq = 0; seq < 3 * keyint; ++seq) {
        sent.push_back(Sent{1, seq, false, false});
    }
    // Edits run on the complete list, where index and sequence number are still equal, so
    // `sent[5]` is frame 5 until something is erased.
    edit(sent);
    return sent;
}

std::vector<std::uint32_t> decoded_sequence_numbers(const std::vector<Sent>& sent,
                                                    const std::filesystem::path& folder) {
    testing::RecordingHost host;
    Stage stage(host, 16'667);
    {
        // The inner scope ends the video path before the folder is read, so that its log is closed
        // and the last rows are in the file. It also ends before the stage and host it uses.
        VideoPath video(stage, VideoOptions{"cam", true, folder});
        video.configure(config_of(1));
        const std::vector<std::uint8_t> garbage(64, 0xff);
        for (const Sent& frame : sent) {
            if (frame.configure) {
                video.configure(config_of(frame.epoch));
            }
            wire::Frame message;
            message.epoch = frame.epoch;
            message.seq = frame.seq;
            // The flag follows from the sequence number, which also picks the picture, so the two
            // agree even for a repeated number. Garbage is never announced as a key frame.
            message.key_frame = !frame.garbage && frame.seq % keyint == 0;
            message.capture_us = host.now_us();
            message.data = frame.garbage
                               ? std::span<const std::uint8_t>(garbage)
                               : std::span<const std::uint8_t>(
                                     loop().pictures[frame.seq % loop().pictures.size()].data);
            video.picture(message);
        }
        video.finish();
    }
    std::vector<std::uint32_t> seqs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        std::string line;
        std::getline(file, line); // header
        while (std::getline(file, line)) {
            // Blank lines separate configurations within a log and are not rows.
            if (line.empty()) {
                continue;
            }
            std::istringstream fields(line);
            std::string epoch, seq;
            std::getline(fields, epoch, ',');
            std::getline(fields, seq, ',');
            if (!seq.empty()) {
                seqs.push_back(static_cast<std::uint32_t>(std::stoul(seq)));
            }
        }
    }
    // Files are visited in no fixed order. Sorting keeps duplicates, so a frame decoded twice
    // would still fail the comparison.
    std::sort(seqs.begin(), seqs.end());
    return seqs;
}

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> numbers;
    // `to` is left out: `range(10, 30)` gives 10 to 29.
    for (std::uint32_t n = from; n < to; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RuleCase {
    const char* what;
    std::function<void(std::vector<Sent>&)> edit;
    std::vector<std::uint32_t> decoded;
};

TEST(VideoPath, AfterABreakInTheStreamOnlyTheNextKeyFrameDecodes) {
    // Each break costs the frames up to the next key frame. With frame 5 erased, 6 follows 4, so 6
    // to 9 are dropped and 10 decodes. With frame 6 renumbered to 5, the first 5 decodes, while
    // the second and 7 to 9 do not.
    const RuleCase cases[] = {
        {"unbroken", [](std::vector<Sent>&) {}, range(0, 30)},
        {"a gap in the sequence", [](std::vector<Sent>& sent) { sent.erase(sent.begin() + 5); },
         join(range(0, 5), range(10, 30))},
        {"a repeated sequence number", [](std::vector<Sent>& sent) { sent[6].seq = 5; },
         join(range(0, 6), range(10, 30))},
        {"a new epoch without a key frame",
         [](std::vector<Sent>& sent) {
             // The epoch changes in the middle of a group and without a new configuration: 13 to
             // 19 are dropped, and the key frame 20 starts the new epoch.
             for (std::size_t i = 13; i < sent.size(); ++i) {
                 sent[i].epoch = 2;
             }
         },
         join(range(0, 13), range(20, 30))},
        {"a decoding failure", [](std::vector<Sent>& sent) { sent[5].garbage = true; },
         join(range(0, 5), range(10, 30))},
        {"a new configuration", [](std::vector<Sent>& sent) { sent[5].configure = true; },
         join(range(0, 5), range(10, 30))},
        {"a stream that starts between key frames",
         [](std::vector<Sent>& sent) { sent.erase(sent.begin(), sent.begin() + 3); },
         range(10, 30)},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The process number keeps runs at the same time apart, and the case's text keeps the
        // cases apart.
        auto folder = std::filesystem::temp_directory_path() /
                      ("video-path-" + std::to_string(::getpid()) + "-" + c.what);
        // Files left in a folder of the same name would be counted as rows of this case.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        EXPECT_EQ(decoded_sequence_numbers(stream(c.edit), folder), c.decoded);
        std::filesystem::remove_all(folder);
    }
}

} // namespace
} // namespace obs_camera_plugin::camera
