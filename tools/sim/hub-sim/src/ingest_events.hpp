// What the ingest log and the hub's log say about each message a camera
// sends and each thing the hub sends back.
#pragma once

#include "ingest_log.hpp"

#include "camera_protocol/wire.hpp"

#include <cstddef>
#include <span>

namespace hub_sim {

// The event of one decoded camera message of `bytes` bytes in all. Texts:
//   hello          "id|kind|name|version"
//   stream_config  "CODEC WxH FPS SOUND" (codec h264|hevc, sound "none" or RATE/CHANNELS)
//   ping           "camera_us=N pong_seq=N pong_received_us=N"
//   stats "sent_bits=N,target_bits=N,queued_us=N,rtt_us=N,dropped=N,fps_x100=N,device=D1/D2/FLAG"
//   obs_source     "WxH showing=0|1"
//   name           the name
//   controls       "lens=N focus_mode=N flags=N"
//   unknown        "tag 0xNN"
// A frame's bytes are its data bytes; every other event's are the message's.
IngestEvent describe_camera_message(const camera_protocol::wire::CameraMessage& message,
                                    std::span<const std::uint8_t> payload);

// A message that did not decode: "bad" with the reason.
IngestEvent describe_bad_message(camera_protocol::wire::WireError error, std::size_t bytes);

// "sent" with `text`.
IngestEvent sent_event(std::string text);

// An event with a message name and a text only.
IngestEvent text_event(std::string message, std::string text);

} // namespace hub_sim
