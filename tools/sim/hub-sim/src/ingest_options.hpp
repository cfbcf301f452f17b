// The ingest endpoint's behaviour on request: refusing, answering busy,
// asking for key frames and bit rates, reading slowly or vanishing, each at a
// time counted from the connection's upgrade.
#pragma once

#include "sim_common/option_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hub_sim {

struct IngestRefusal {
    std::uint16_t code = 4001; // 4001 or 4002
    std::string reason;
    friend bool operator==(const IngestRefusal&, const IngestRefusal&) = default;
};

struct IngestBitRate {
    double at_seconds = 0;
    std::uint32_t bits_per_second = 0;
    friend bool operator==(const IngestBitRate&, const IngestBitRate&) = default;
};

struct IngestStall {
    double at_seconds = 0;
    double for_seconds = 0;
    friend bool operator==(const IngestStall&, const IngestStall&) = default;
};

struct IngestPingFlood {
    double at_seconds = 0;
    double for_seconds = 0;
    friend bool operator==(const IngestPingFlood&, const IngestPingFlood&) = default;
};

struct IngestSetup {
    std::string log;                           // empty: no ingest log
    std::optional<IngestRefusal> refuse;       // after the camera's Hello
    bool busy = false;                         // 503 instead of the upgrade
    std::vector<double> key_frame_at;          // KeyFrameRequest at each
    std::vector<IngestBitRate> bit_rate_at;    // BitRate at each
    std::optional<IngestStall> stall;          // no reading for a while
    std::optional<int> receive_buffer;         // SO_RCVBUF of every accepted socket
    std::optional<double> vanish_at;           // first ingest connection only
    std::optional<double> drop_at;             // every ingest connection
    std::optional<IngestPingFlood> ping_flood; // pings back to back, little reading
};

// A close reason must fit a control frame (125 bytes) after its 2-byte code.
inline constexpr std::size_t MAX_CLOSE_REASON = 123;
inline constexpr int MIN_RECEIVE_BUFFER = 1024;
inline constexpr int MAX_RECEIVE_BUFFER = 64 << 20;

// "4001:reason" (the reason may hold colons).
media_gen::Result<IngestRefusal> parse_refusal(std::string_view text);
// "S:BPS".
media_gen::Result<IngestBitRate> parse_bit_rate_at(std::string_view text);
// "S:FOR".
media_gen::Result<IngestStall> parse_stall(std::string_view text);

// "S:FOR".
media_gen::Result<IngestPingFlood> parse_ping_flood(std::string_view text);

// Whether `name` is an ingest option that takes no value.
bool is_ingest_switch(std::string_view name);

// Reads one --ingest-* argument into `setup`; false for any other name.
media_gen::Result<bool> apply_ingest_option(IngestSetup& setup,
                                            const sim_common::Argument& argument);

// The usage lines of the ingest options.
std::string ingest_usage();

} // namespace hub_sim
