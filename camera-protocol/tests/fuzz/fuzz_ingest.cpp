// A camera's connection as the hub's ingest session takes it: a series of
// messages, each after the time since the previous one (16 bits, in
// microseconds times 64) and its length (16 bits), fed to the session until it
// refuses one; the accepted frames go through the statistics window.
#include "fuzz_support.hpp"

#include "camera_protocol/ingest.hpp"
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/wire_hub.hpp"

#include <vector>

namespace ingest = camera_protocol::ingest;
namespace wire = camera_protocol::wire;

// Session, window and clock live for one input only, so a failing input replays the same way by
// itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input({data, size});
    ingest::IngestSession session;
    ingest::HubStatsWindow window;
    std::uint64_t now_us = 1'000'000;
    while (!input.empty()) {
        // Widened to 64 bits before multiplying. The largest step is 65,535 * 64 = 4,194,240
        // microseconds, about 4.2 seconds; a zero step gives two messages the same time, and the
        // clock never runs backwards.
        now_us += std::uint64_t{input.u16()} * 64;
        // A length past the end of the input gives a shorter, possibly empty, piece, which the
        // session still has to handle.
        const fuzz::Bytes payload = input.piece();

        if (auto reason = ingest::closed(payload)) {
            fuzz::check(camera_protocol::is_utf8(*reason), "a close reason is UTF-8");
        }
        // Counts are taken before accept changes them, so the checks below can compare before and
        // after. Video comes first and sound second because the arrays are indexed by the numeric
        // value of the frame's track.
        const std::uint64_t frames[2] = {session.frames(wire::Track::video),
                                         session.frames(wire::Track::sound)};
        const std::uint64_t missing[2] = {session.missing(wire::Track::video),
                                          session.missing(wire::Track::sound)};
        const bool greeted = session.said_hello();
        auto accepted = session.accept(payload, now_us);
        if (!accepted) {
            fuzz::check(!accepted.error().reason.empty(), "a refusal has a reason");
            return 0;
        }
        fuzz::check(session.said_hello(), "nothing is accepted before Hello");
        // If no Hello had been accepted before this message, the message itself must be one.
        fuzz::check(greeted || accepted->get_if<wire::Hello>(), "Hello comes first");
        if (const auto* frame = accepted->get_if<ingest::Accepted::Frame>()) {
            const auto track = static_cast<std::size_t>(frame->track);
            fuzz::check(session.frames(frame->track) == frames[track] + 1, "a frame is counted");
            // With 3 missing before and a gap of 2, the count must now be 5.
            fuzz::check(session.missing(frame->track) == missing[track] + frame->gap,
                        "the gap before a frame is counted as missing");
            fuzz::check(frame->arrival_us == now_us, "a frame arrives now");
            window.frame(*frame);
        }
        if (accepted->reply) {
            std::vector<std::uint8_t> reply = wire::HubMessage::to_vec(*accepted->reply);
            auto decoded = wire::HubMessage::decode(reply);
            fuzz::check(decoded.has_value() && *decoded == *accepted->reply,
                        "the reply decodes as sent");
        }
        // The window is asked on every pass, with or without a new frame; statistics over no
        // frames are exempt from the ordering of the percentiles.
        if (auto stats = window.tick(now_us)) {
            fuzz::check(stats->p95_delay_us >= stats->median_delay_us || stats->frames == 0,
                        "the 95th percentile is not below the median");
        }
    }
    return 0;
}
