// The measurements, registered with Google Benchmark once the inputs are made.
// Each registers its cases under names of the form "group/case".
#pragma once

#include "inputs.hpp"

#include <string>

namespace micro_bench {

// "read/reader/<size>" and "read/raw/<size>": whole WebSocket messages read
// from a loopback TCP connection by the protocol's message reader, and the
// same bytes read with plain read(2) calls. Fed by a thread that writes the
// messages as the hub simulator does, over and over.
void register_message_reading(const Pictures& pictures);

// "frame decode/<size>": a Frame message through the protocol's decoder.
void register_frame_decoding(const Pictures& pictures);

// "take/<case>": the hand-off's choice of picture for an OBS frame, with
// decoded pictures of the stream.
Result<void> register_handoff_take(const Pictures& pictures);

// "listing/<size>": the hub's listing answer through the module's parser.
void register_listing_parse(const std::string& answer);

} // namespace micro_bench
