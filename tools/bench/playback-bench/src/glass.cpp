/*
 * Turns timestamped output frames, with the numbers read from them, into capture-to-output delays.
 * The capture log is indexed by picture number, and each newly shown number is looked up there for
 * the latest capture not after the output frame. Both times must come from the same clock, since
 * they are subtracted directly. Repeats, unread frames and frames after a gap give no delay.
 */
#include "glass.hpp"

#include <algorithm>
#include <fstream>

namespace playback_bench {

Result<CaptureTimes> capture_times(const std::filesystem::path& capture_log,
                                   const std::string& camera) {
    auto rows = read_capture_log(capture_log);
    if (!rows) {
        return media_gen::failure(rows.error());
    }
    CaptureTimes times;
    for (const CaptureRow& row : *rows) {
        if (row.camera == camera) {
            times[row.index].push_back(row.capture_us);
        }
    }
    // read_output searches these lists with std::upper_bound, which needs them in increasing
    // order.
    for (auto& [index, list] : times) {
        std::sort(list.begin(), list.end());
    }
    return times;
}

OutputReading read_output(const std::vector<OutputFrame>& frames, const CaptureTimes& captures,
                          std::uint32_t loop_pictures, std::uint64_t interval_us) {
    OutputReading reading;
    std::vector<double> glass;
    reading.frames = frames.size();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const OutputFrame& frame = frames[k];
        if (!frame.number) {
            ++reading.unread;
            continue;
        }
        // Without a frame before it, the first one cannot be known to be where its picture first
        // appeared.
        if (k == 0) {
            continue;
        }
        const OutputFrame& before = frames[k - 1];
        // One and a half intervals separates a neighbour from a gap: at 16667 us the limit is
        // 25000, so a frame 16667 us later is adjacent and one 33333 us later is not.
        bool adjacent = frame.timestamp_us - before.timestamp_us < interval_us * 3 / 2;
        if (!adjacent || (before.number && *before.number == *frame.number)) {
            continue;
        }
        ++reading.new_pictures;
        if (before.number && loop_pictures > 0) {
            // Adding the loop length first keeps the unsigned difference from wrapping below zero.
            // With 60 pictures, going from 58 to 1 gives (1 + 60 - 58) % 60 = 3, so two numbers,
            // 59 and 0, were skipped.
            std::uint32_t step =
                (*frame.number + loop_pictures - *before.number % loop_pictures) % loop_pictures;
            if (step > 1) {
                reading.skipped += step - 1;
            }
        }
        auto found = captures.find(*frame.number);
        if (found == captures.end()) {
            ++reading.unmatched;
            continue;
        }
        const auto& list = found->second;
        // A number comes back on later laps of the loop, so it can have several captures. This
        // finds the first one after the output frame; the entry before it is the latest that could
        // have been shown.
        auto after = std::upper_bound(list.begin(), list.end(), frame.timestamp_us);
        if (after == list.begin()) {
            ++reading.unmatched;
            continue;
        }
        std::uint64_t captured = *(after - 1);
        // A loop is at least a second long: older matches are another lap.
        if (frame.timestamp_us - captured >= 1'000'000) {
            ++reading.unmatched;
            continue;
        }
        glass.push_back(static_cast<double>(frame.timestamp_us - captured) / 1000.0);
    }
    reading.glass_ms = summarize(std::move(glass));
    return reading;
}

Result<OutputReading> read_output_of(const std::vector<OutputFrame>& frames,
                                     const std::filesystem::path& capture_log,
                                     const std::string& camera, std::uint32_t loop_pictures,
                                     std::uint64_t interval_us) {
    auto captures = capture_times(capture_log, camera);
    if (!captures) {
        return media_gen::failure(captures.error());
    }
    return read_output(frames, *captures, loop_pictures, interval_us);
}

void keep_output(const std::filesystem::path& path, const std::vector<OutputFrame>& frames) {
    std::ofstream file(path);
    file << "timestamp_us,number\n";
    for (const OutputFrame& frame : frames) {
        file << frame.timestamp_us << ',';
        if (frame.number) {
            file << *frame.number;
        }
        file << '\n';
    }
}

} // namespace playback_bench
