/*
 * Encodes the camera's media once, then plays it to SRT callers one at a time, paced by the
 * protocol clock. open does the work that can fail up front: encoding, reading the parameter sets,
 * creating the capture log and settling the port. run then waits for a caller, hands the
 * connection to serve and waits again when serve returns. serve sends sound packets and pictures
 * as they fall due, converting each picture to start-code form first. The stop flag is polled
 * throughout, so a wait for a caller or for a picture ends soon after it is set.
 */
#include "sender.hpp"

#include "srt_output.hpp"

#include "camera_protocol/clock.hpp"
#include "sim_common/camera_stream.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace srt_sender {
namespace {

using media_gen::failure;

// The longest single sleep while waiting for a picture to fall due, so that a
// stop is seen soon.
constexpr std::uint64_t LONGEST_SLEEP_US = 20'000;
// Presentation times start here on each connection, clear of zero.
constexpr std::uint64_t FIRST_PTS_US = 1'000'000;

// Closes its descriptor on every way out of the function that holds it; a negative one, from a
// failed socket call, is left alone.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice, the second time perhaps after its number had
    // been reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A UDP port on 127.0.0.1 that is free now: the kernel's pick for port 0.
// Another program could take it before the listener binds it; on this
// machine's loopback that is not expected.
Result<std::uint16_t> free_udp_port() {
    // Closed on return, which releases the port so that the SRT listener can bind it.
    Socket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (socket.fd() < 0) {
        return failure(std::string("no UDP socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(std::string("no free UDP port: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    // bind does not write to address, so the kernel's choice has to be read back from the socket.
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return failure(std::string("no free UDP port: ") + std::strerror(errno));
    }
    return ntohs(address.sin_port);
}

// Sleeps until `due_us` on the protocol clock; false when `stop` came first.
bool wait_until(std::uint64_t due_us, const std::atomic<bool>& stop) {
    for (std::uint64_t now = camera_protocol::now_us(); now < due_us;
         now = camera_protocol::now_us()) {
        if (stop.load()) {
            return false;
        }
        // The subtraction cannot wrap, since the loop runs only while now is before due_us. A
        // picture 50 ms away takes sleeps of about 20, 20 and 10 ms, with stop looked at before
        // each.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::min(due_us - now, LONGEST_SLEEP_US)));
    }
    // Looked at again here because a time already past skips the loop: a stream running late would
    // otherwise never notice a stop.
    return !stop.load();
}

} // namespace

Result<std::unique_ptr<Sender>> Sender::open(Options options, sim_common::Log log) {
    // The constructor is private, so make_unique cannot reach it. From here on the options and the
    // log are read through the sender, as the parameters have been moved from.
    std::unique_ptr<Sender> sender(new Sender(std::move(options), std::move(log)));
    auto media = sim_common::encode_camera_media(sender->options_.camera,
                                                 sender->options_.loop_seconds, sender->log_);
    if (!media) {
        return failure(std::move(media).error());
    }
    sender->media_ = std::move(media).value();
    const auto& record = sender->media_.video.record;
    // The two codecs keep their parameter sets in differently laid out records; both readers give
    // the same AvcParameters, so serve need not know the codec.
    auto parameters = sender->media_.video.settings.codec == media_gen::VideoCodec::hevc
                          ? read_hvcc(record)
                          : read_avcc(record);
    if (!parameters) {
        return failure(std::move(parameters).error());
    }
    sender->parameters_ = std::move(parameters).value();
    auto capture_log = sim_common::CaptureLog::create_if_named(sender->options_.capture_log);
    if (!capture_log) {
        return failure(std::move(capture_log).error());
    }
    sender->capture_log_ = std::move(capture_log).value();
    // Port 0 is replaced before anyone sees it, so port() and the listener's address both carry a
    // real number.
    sender->port_ = sender->options_.port;
    if (sender->port_ == 0) {
        auto port = free_udp_port();
        if (!port) {
            return failure(std::move(port).error());
        }
        sender->port_ = *port;
    }
    return sender;
}

void Sender::run(const std::atomic<bool>& stop) {
    TrackInfo track{media_.video.settings.codec == media_gen::VideoCodec::hevc,
                    media_.video.settings.width, media_.video.settings.height,
                    media_.video.settings.fps, std::nullopt};
    if (media_.sound) {
        track.sound = SoundInfo{media_.sound->settings.sample_rate, media_.sound->settings.channels,
                                media_.sound->audio_specific_config};
    }
    const std::string url = listener_url(port_, options_.latency_ms);
    // The number also goes up after a failed accept, so callers' numbers rise but may have gaps.
    for (std::uint32_t caller = 1; !stop.load(); ++caller) {
        // A fresh listener for each caller: the previous output is destroyed at the end of its
        // loop pass, which closes its connection before the port is listened on again.
        auto output = SrtOutput::accept(url, track, stop);
        if (!output) {
            if (!stop.load()) {
                log_(output.error());
                // Not a caller's doing: do not spin on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            continue;
        }
        log_("caller " + std::to_string(caller) + " connected, SRT latency " +
             std::to_string(options_.latency_ms) + " ms");
        serve(*output, caller, stop);
    }
}

void Sender::serve(SrtOutput& output, std::uint32_t caller, const std::atomic<bool>& stop) {
    const std::uint64_t start_us = camera_protocol::now_us();
    sim_common::CameraStream stream(media_, caller, start_us);
    // Both tracks are presented on the protocol clock from the stream's start:
    // pictures at their capture, sound packets at their schedule.
    stream.set_sound(media_.sound.has_value(), start_us);
    std::vector<std::uint8_t> unit;
    for (std::uint64_t sent = 0;;) {
        if (!wait_until(stream.next_due_us(), stop)) {
            return;
        }
        // A loop, since several packets may have fallen due during one sleep or a slow write.
        // Sound goes out before the picture.
        while (stream.sound_due(camera_protocol::now_us())) {
            sim_common::PacedFrame sound = stream.next_sound();
            // Adding the base first keeps the sum clear of zero: a packet scheduled 40,000 us
            // after the start is presented at 1,040,000. Pictures use the same formula, which
            // keeps the two tracks in step.
            auto written = output.write_sound(sound.frame.data,
                                              FIRST_PTS_US + sound.frame.capture_us - start_us);
            if (!written) {
                log_("caller " + std::to_string(caller) + " gone: " + written.error());
                return;
            }
        }
        if (!stream.video_due(camera_protocol::now_us())) {
            continue; // only sound was due
        }
        sim_common::PacedFrame paced = stream.next_video();
        unit.clear();
        // Parameter sets go in front of each key frame, so that a decoder can start at any of
        // them. For other pictures unit stays empty until the conversion appends to it.
        if (paced.frame.key_frame) {
            unit = parameters_.parameter_sets;
        }
        // Appends behind any parameter sets already in unit. A picture that does not convert ends
        // this caller's stream, not the program.
        if (auto converted = append_annex_b(paced.frame.data, parameters_.length_size, unit);
            !converted) {
            log_("picture " + std::to_string(paced.index) + ": " + converted.error());
            return;
        }
        auto written = output.write(unit, FIRST_PTS_US + paced.frame.capture_us - start_us,
                                    paced.frame.key_frame);
        if (!written) {
            log_("caller " + std::to_string(caller) + " gone after " + std::to_string(sent) +
                 " pictures: " + written.error());
            return;
        }
        ++sent;
        // Reached only after a successful write, so a picture that failed to go out gets no line.
        // The pointer is null when no log was asked for.
        if (capture_log_) {
            capture_log_->frame(paced, caller, options_.camera.id);
        }
    }
}

} // namespace srt_sender
