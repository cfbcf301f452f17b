#include "ingest_events.hpp"

#include <cstdio>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;

std::string n(std::uint64_t value) {
    return std::to_string(value);
}

struct Describe {
    std::span<const std::uint8_t> payload;

    IngestEvent with_text(std::string message, std::string text) const {
        IngestEvent event = text_event(std::move(message), std::move(text));
        event.bytes = payload.size();
        return event;
    }

    IngestEvent operator()(const wire::Hello& hello) const {
        return with_text("hello", clean_camera_text(hello.id + "|" + hello.kind + "|" + hello.name +
                                                    "|" + n(hello.version)));
    }
    IngestEvent operator()(const wire::StreamConfig& config) const {
        std::string sound = "none";
        if (config.sound) {
            sound = n(config.sound->sample_rate) + "/" + n(config.sound->channels);
        }
        IngestEvent event = with_text(
            "stream_config", std::string(config.codec == wire::VideoCodec::hevc ? "hevc" : "h264") +
                                 " " + n(config.width) + "x" + n(config.height) + " " +
                                 n(config.fps) + " " + sound);
        event.epoch = config.epoch;
        return event;
    }
    IngestEvent operator()(const wire::Frame& frame) const {
        IngestEvent event;
        event.message = "frame";
        event.epoch = frame.epoch;
        event.track = static_cast<std::uint32_t>(frame.track);
        event.seq = frame.seq;
        event.key_frame = frame.key_frame;
        event.capture_us = frame.capture_us;
        event.bytes = frame.data.size();
        return event;
    }
    IngestEvent operator()(const wire::Stats& stats) const {
        return with_text(
            "stats", "sent_bits=" + n(stats.sent_bits) + ",target_bits=" + n(stats.target_bits) +
                         ",queued_us=" + n(stats.queued_us) + ",rtt_us=" + n(stats.rtt_us) +
                         ",dropped=" + n(stats.dropped) + ",fps_x100=" + n(stats.fps_x100) +
                         ",device=" + n(stats.device1) + "/" + n(stats.device2) + "/" +
                         (stats.device_flag ? "1" : "0"));
    }
    IngestEvent operator()(const wire::Ping& ping) const {
        IngestEvent event =
            with_text("ping", "camera_us=" + n(ping.camera_us) + " pong_seq=" + n(ping.pong_seq) +
                                  " pong_received_us=" + n(ping.pong_received_us));
        event.seq = ping.seq;
        return event;
    }
    IngestEvent operator()(const wire::Controls& controls) const {
        return with_text("controls", "lens=" + n(controls.lens) + " focus_mode=" +
                                         n(controls.focus_mode) + " flags=" + n(controls.flags));
    }
    IngestEvent operator()(const wire::Name& name) const {
        return with_text("name", clean_camera_text(name.name));
    }
    IngestEvent operator()(const wire::ObsSource& source) const {
        return with_text("obs_source", n(source.width) + "x" + n(source.height) +
                                           " showing=" + (source.showing ? "1" : "0"));
    }
    IngestEvent operator()(const wire::Unknown& unknown) const {
        char tag[16];
        std::snprintf(tag, sizeof tag, "tag 0x%02X", unknown.tag);
        return with_text("unknown", tag);
    }
};

} // namespace

IngestEvent describe_camera_message(const wire::CameraMessage& message,
                                    std::span<const std::uint8_t> payload) {
    return std::visit(Describe{payload}, message.kind);
}

IngestEvent describe_bad_message(wire::WireError error, std::size_t bytes) {
    IngestEvent event = text_event("bad", std::string(error.text()));
    event.bytes = bytes;
    return event;
}

IngestEvent sent_event(std::string text) {
    return text_event("sent", std::move(text));
}

IngestEvent text_event(std::string message, std::string text) {
    IngestEvent event;
    event.message = std::move(message);
    event.text = std::move(text);
    return event;
}

} // namespace hub_sim
