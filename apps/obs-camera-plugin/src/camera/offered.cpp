/*
 * Matches the records of finished pictures with the stamps kept for them, then empties both
 * drained lists.
 */
#include "camera/offered.hpp"

namespace obs_camera_plugin::camera {

void OfferedPictures::settle(std::optional<TimingLog>& log) {
    for (const PictureRecord& record : records) {
        if (record.outcome == PictureOutcome::shown) {
            last_shown_us = record.output_us;
        }
        // A record whose stamps were forgotten still updates the shown time but writes no row.
        auto found = stamps.find(record.sequence);
        if (found != stamps.end()) {
            row(log, found->second, record);
            stamps.erase(found);
        }
    }
    records.clear();
    spares.clear();
}

} // namespace obs_camera_plugin::camera
