/*
 * Parses the values of the --ingest-* options and collects them in an IngestSetup. One dispatcher
 * picks the option by name and hands its value to a small parser, and the parsers for two-part
 * values share the same split at a colon. Nothing is opened, sent or timed here; the setup is only
 * data for the code that runs the connections. Errors travel back as results whose texts name the
 * option, so the caller can show them unchanged.
 */
#include "ingest_options.hpp"

#include <utility>

namespace hub_sim {
namespace {

using media_gen::failure;
using media_gen::Result;
using sim_common::number;
using sim_common::seconds;
using sim_common::store;

// "A:B" split at the first colon.
Result<std::pair<std::string_view, std::string_view>> split_pair(std::string_view what,
                                                                 std::string_view text) {
    // The first colon alone splits, so "4001:no: go away" gives "4001" and "no: go away". Either
    // half may be empty here; the callers judge that. Both halves are views into the caller's text
    // and must not outlive it.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return failure(std::string(what) + " needs two values joined by ':', not \"" +
                       std::string(text) + "\"");
    }
    return std::pair(text.substr(0, colon), text.substr(colon + 1));
}

} // namespace

Result<IngestRefusal> parse_refusal(std::string_view text) {
    auto parts = split_pair("--ingest-refuse", text);
    if (!parts) {
        // The error is wrapped anew because a result holding a pair cannot be returned as a result
        // holding a refusal. The same step recurs in the parsers below.
        return failure(std::move(parts).error());
    }
    auto code = number<std::uint16_t>("--ingest-refuse code", parts->first, 4001, 4002);
    if (!code) {
        return failure(std::move(code).error());
    }
    // The size counts bytes, not characters, because the limit comes from the close frame: 125
    // bytes less 2 for the code leaves 123. An empty reason, as in "4001:", passes.
    if (parts->second.size() > MAX_CLOSE_REASON) {
        return failure("--ingest-refuse reason is longer than " + std::to_string(MAX_CLOSE_REASON) +
                       " bytes");
    }
    // The reason is copied into a string because the parts are only views into the argument.
    return IngestRefusal{*code, std::string(parts->second)};
}

Result<IngestBitRate> parse_bit_rate_at(std::string_view text) {
    auto parts = split_pair("--ingest-bitrate-at", text);
    if (!parts) {
        return failure(std::move(parts).error());
    }
    auto at = seconds("--ingest-bitrate-at time", parts->first);
    if (!at) {
        return failure(std::move(at).error());
    }
    // The lower limit of 1 refuses a rate of 0, and the upper one is the largest value the 32-bit
    // field can hold. For "2.5:2000000" the result is 2.5 seconds and 2000000 bits per second.
    auto rate =
        number<std::uint32_t>("--ingest-bitrate-at bits per second", parts->second, 1, UINT32_MAX);
    if (!rate) {
        return failure(std::move(rate).error());
    }
    return IngestBitRate{*at, *rate};
}

namespace {

// "S:FOR": a start and a length in seconds, for the option `what`.
Result<std::pair<double, double>> parse_span(std::string_view what, std::string_view text) {
    // The option's name is passed in so that stall and ping flood share this code and still report
    // their own name, for example "--ingest-stall length" when the second half is bad. The start
    // is checked first, so if both halves are bad only the start is reported.
    auto parts = split_pair(what, text);
    if (!parts) {
        return failure(std::move(parts).error());
    }
    auto at = seconds(std::string(what) + " time", parts->first);
    if (!at) {
        return failure(std::move(at).error());
    }
    auto length = seconds(std::string(what) + " length", parts->second);
    if (!length) {
        return failure(std::move(length).error());
    }
    return std::pair(*at, *length);
}

} // namespace

Result<IngestStall> parse_stall(std::string_view text) {
    auto span = parse_span("--ingest-stall", text);
    if (!span) {
        return failure(std::move(span).error());
    }
    return IngestStall{span->first, span->second};
}

Result<IngestPingFlood> parse_ping_flood(std::string_view text) {
    auto span = parse_span("--ingest-ping-flood", text);
    if (!span) {
        return failure(std::move(span).error());
    }
    return IngestPingFlood{span->first, span->second};
}

// parse_options asks this before an argument is applied, to learn that the name stands alone. A
// new ingest option without a value has to be added here as well as in apply_ingest_option.
bool is_ingest_switch(std::string_view name) {
    return name == "--ingest-busy";
}

// There are three outcomes: true when the option was taken, false when the name is not an ingest
// option, and a failure when the name is known but its value is bad. The caller goes on to its own
// names only after false.
Result<bool> apply_ingest_option(IngestSetup& setup, const sim_common::Argument& argument) {
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    // Only the path is kept. An empty path is the same as not giving the option, since
    // IngestLog::create_if_named then makes no log.
    if (name == "--ingest-log") {
        setup.log = value;
    } else if (name == "--ingest-refuse") {
        return store(setup.refuse, parse_refusal(value));
    } else if (name == "--ingest-busy") {
        setup.busy = true;
    } else if (name == "--ingest-key-frame-at") {
        // Repeatable options are appended in command-line order, which need not be time order:
        // times 5 and then 2 are kept as 5, 2. plan_messages sorts them for each connection.
        auto at = seconds("--ingest-key-frame-at", value);
        if (!at) {
            return failure(std::move(at).error());
        }
        setup.key_frame_at.push_back(*at);
    } else if (name == "--ingest-bitrate-at") {
        auto change = parse_bit_rate_at(value);
        if (!change) {
            return failure(std::move(change).error());
        }
        setup.bit_rate_at.push_back(*change);
    } else if (name == "--ingest-stall") {
        return store(setup.stall, parse_stall(value));
    } else if (name == "--ingest-receive-buffer") {
        // The limits are 1024 and 64 << 20, which is 67108864 bytes, so the value fits the int
        // that is stored.
        return store(setup.receive_buffer, number<int>("--ingest-receive-buffer", value,
                                                       MIN_RECEIVE_BUFFER, MAX_RECEIVE_BUFFER));
    } else if (name == "--ingest-vanish-at") {
        return store(setup.vanish_at, seconds("--ingest-vanish-at", value));
    } else if (name == "--ingest-drop-at") {
        return store(setup.drop_at, seconds("--ingest-drop-at", value));
    } else if (name == "--ingest-ping-flood") {
        return store(setup.ping_flood, parse_ping_flood(value));
    } else {
        // The setup is untouched on this path, so the caller can safely offer the same argument
        // elsewhere.
        return false;
    }
    return true;
}

std::string ingest_usage() {
    // The limits in this text are typed by hand: 123 bytes for a reason, 1024 to 67108864 for the
    // buffer, 4001 or 4002 for the code. Change them together with the constants and checks they
    // describe.
    return R"(  Cameras stream to the hub at /local/camera/v1/ingest (no key asked for). After
  its Hello a camera is listed (live) and can be watched like any other until it
  leaves; an id that is already here is refused with close 4002. Each watcher of
  it has its own queue (8 MiB, 256 messages); when that is full, frames are
  dropped up to the next key frame. Times below count from the upgrade.
  --ingest-log FILE         CSV of ingest events, time on CLOCK_MONOTONIC:
                            time_us,connection,message,epoch,track,seq,key_frame,
                            capture_us,bytes,text (text: everything after the 9th comma)
                            messages: connected, hello, stream_config, frame, ping,
                            stats, obs_source, name, controls, unknown, bad, ws_ping,
                            ws_pong (text: the number its payload starts with),
                            close, gone (text: why), sent (text: what, "pong 3",
                            "key_frame_request", "bitrate 2000000", "close 4001 why")
  --ingest-refuse CODE:REASON  after the camera's Hello, close with CODE (4001 or
                            4002) and REASON (at most 123 bytes)
  --ingest-busy             answer ingest upgrades with 503 Service Unavailable
  --ingest-key-frame-at S   send KeyFrameRequest at S, repeatable
  --ingest-bitrate-at S:BPS send BitRate BPS (1 to 4294967295) at S, repeatable
  --ingest-stall S:FOR      stop reading the camera at S for FOR seconds
  --ingest-receive-buffer BYTES  SO_RCVBUF (1024 to 67108864) of every accepted
                            socket, set before anything is read
  --ingest-vanish-at S      at S the first ingest connection reads a few bytes of the
                            next message and drops the connection without a close
  --ingest-drop-at S        at S every ingest connection is dropped without a close
                            (0: right after the upgrade)
  --ingest-ping-flood S:FOR from S for FOR seconds send WebSocket pings back to back
                            (125-byte payloads starting with their number from 0),
                            reading one camera message per 64 pings; logged as
                            sent "ws_ping_flood N" at the end, each pong received
                            as "ws_pong" with the number of the ping it answers
)";
}

} // namespace hub_sim
