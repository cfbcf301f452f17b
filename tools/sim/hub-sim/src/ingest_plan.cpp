/*
 * Turns the requested times into a list of messages with absolute due times, and gives those
 * messages their log texts. The start is added per connection, so one setup serves connections
 * upgraded at different moments.
 */
#include "ingest_plan.hpp"

#include <algorithm>

namespace hub_sim {

namespace wire = camera_protocol::wire;

std::uint64_t seconds_to_us(double seconds) {
    // The cast drops the fraction; the seconds must not be negative, as that has no defined result
    // here.
    return static_cast<std::uint64_t>(seconds * 1e6);
}

std::vector<Planned> plan_messages(const IngestSetup& setup, std::uint64_t start_us) {
    std::vector<Planned> planned;
    for (double at : setup.key_frame_at) {
        planned.push_back({start_us + seconds_to_us(at), wire::KeyFrameRequest{}});
    }
    for (const IngestBitRate& change : setup.bit_rate_at) {
        planned.push_back(
            {start_us + seconds_to_us(change.at_seconds), wire::BitRate{change.bits_per_second}});
    }
    // A plain sort could reorder messages with equal times.
    std::stable_sort(planned.begin(), planned.end(),
                     [](const Planned& a, const Planned& b) { return a.at_us < b.at_us; });
    return planned;
}

std::string sent_text(const wire::KeyFrameRequest&) {
    return "key_frame_request";
}

std::string sent_text(const wire::BitRate& rate) {
    return "bitrate " + std::to_string(rate.bits_per_second);
}

} // namespace hub_sim
