/*
 * Builds the data that the measurements read. encode_pictures encodes a short video loop, runs it
 * through the simulator's camera stream and keeps each picture both as a Frame and as an encoded
 * message. frame_of_size strings those coded pictures together into a Frame of a chosen length.
 * listing_answer needs no pictures: it adds made-up cameras and roles until the simulator's JSON
 * is long enough.
 */
#include "inputs.hpp"

#include "http.hpp"
#include "listing.hpp"
#include "options.hpp"

#include "sim_common/camera_stream.hpp"

#include <algorithm>
#include <numeric>

namespace micro_bench {
namespace {

namespace wire = camera_protocol::wire;

// One second at the 30 fps set below, and as long as the key frame interval.
constexpr std::uint32_t LOOP_PICTURES = 30;

} // namespace

std::size_t Pictures::mean_message_bytes() const {
    // Without messages the division below would be by zero.
    if (messages.empty()) {
        return 0;
    }
    std::size_t total = std::accumulate(
        messages.begin(), messages.end(), std::size_t{0},
        [](std::size_t sum, const std::vector<std::uint8_t>& m) { return sum + m.size(); });
    return total / messages.size();
}

Result<Pictures> encode_pictures() {
    sim_common::CameraSetup camera;
    camera.id = "bench";
    camera.width = 1920;
    camera.height = 1080;
    camera.fps = 30;
    camera.bit_rate = 6'000'000;
    camera.keyint = 30;
    auto video = media_gen::encode_video_loop(sim_common::video_settings(camera), LOOP_PICTURES);
    if (!video) {
        return media_gen::failure("encoding the pictures: " + video.error());
    }
    Pictures pictures;
    pictures.media.video = std::move(video).value();
    // The hub simulator's own stream gives each picture its Frame fields.
    sim_common::CameraStream stream(pictures.media, 1, 0);
    pictures.config = stream.config();
    // Takes the pictures in stream order, one per pass, so that frames[k] and messages[k] are the
    // same picture.
    for (std::uint32_t k = 0; k < LOOP_PICTURES; ++k) {
        pictures.frames.push_back(stream.next_video().frame);
        std::vector<std::uint8_t> message;
        wire::encode(pictures.frames.back(), message);
        pictures.messages.push_back(std::move(message));
    }
    return pictures;
}

// `data` is the caller's storage behind the Frame's view, so it must outlive the Frame and stay
// unchanged while that is in use. `pictures` needs at least one Frame; the first one supplies the
// remaining fields.
wire::Frame frame_of_size(const Pictures& pictures, std::size_t bytes,
                          std::vector<std::uint8_t>& data) {
    // A size no longer than the head gives empty data instead of wrapping below zero.
    const std::size_t wanted = bytes > wire::FRAME_HEAD_LEN ? bytes - wire::FRAME_HEAD_LEN : 0;
    data.clear();
    data.reserve(wanted);
    for (std::size_t k = 0; data.size() < wanted; k = (k + 1) % pictures.frames.size()) {
        const auto& coded = pictures.frames[k].data;
        // The last picture is cut to fit: for 100 bytes from pictures of 60, the first gives 60
        // and the second 40.
        data.insert(data.end(), coded.begin(),
                    coded.begin() +
                        static_cast<std::ptrdiff_t>(std::min(coded.size(), wanted - data.size())));
    }
    wire::Frame frame = pictures.frames.front();
    frame.key_frame = false;
    frame.data = data;
    return frame;
}

namespace {

// `count` is the total to reach, not the number to add; a list already that long stays as it is.
// Everything is derived from k, so growing in steps gives the same list as growing at once. For k
// = 5 that is platform 2, camera 2, live, with the role "side-1" and no camera assigned to it.
void add_cameras(hub_sim::Options& options, std::size_t count) {
    for (std::size_t k = options.cameras.size(); k < count; ++k) {
        hub_sim::CameraSetup camera;
        camera.id = "camera-" + std::to_string(k);
        camera.name = "Platform " + std::to_string(k / 4 + 1) + ", camera " +
                      std::to_string(k % 4 + 1) + " (\u00e9cran nord)";
        camera.live = k % 3 != 0;
        options.cameras.push_back(std::move(camera));
        hub_sim::RoleSetup role;
        role.meet = "m1";
        role.day = "d1";
        role.platform = std::to_string(k / 4 + 1);
        role.role = k % 4 == 0 ? "main" : "side-" + std::to_string(k % 4);
        if (k % 5 != 0) {
            // Read back from the list because `camera` has been moved from.
            role.camera = options.cameras.back().id;
        }
        options.roles.push_back(std::move(role));
    }
}

} // namespace

std::string listing_answer(std::size_t least_bytes) {
    // A sample gives the bytes per camera; the count is then grown in small
    // steps until the answer is long enough.
    constexpr std::size_t SAMPLE = 256;
    hub_sim::Options options;
    add_cameras(options, SAMPLE);
    const std::size_t per_camera =
        std::max<std::size_t>(1, hub_sim::listing_json(options, hub_sim::Query{}).size() / SAMPLE);
    // May come out below the sample's 256, in which case the first pass adds nothing and measures
    // the sample itself.
    std::size_t cameras = least_bytes / per_camera;
    while (true) {
        add_cameras(options, cameras);
        std::string body = hub_sim::listing_json(options, hub_sim::Query{});
        // Only the body is compared, so the HTTP head comes on top of the least length.
        if (body.size() >= least_bytes) {
            return hub_sim::http_answer("200 OK", "application/json", body);
        }
        // The added 1 makes the count rise on every pass, so the loop can't stall: 1,000 bytes
        // short at 300 per camera asks for 3 + 1 more.
        cameras += (least_bytes - body.size()) / per_camera + 1;
    }
}

} // namespace micro_bench
