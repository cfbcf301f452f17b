/*
 * Writes a CSV file with one row for each frame reported to it. The file starts with a header row,
 * and each row is flushed at once, so it can be read while the program is still running.
 */
#include "sim_common/capture_log.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace sim_common {

media_gen::Result<std::unique_ptr<CaptureLog>> CaptureLog::create(const std::string& path) {
    auto log = std::make_unique<CaptureLog>();
    log->file_.reset(std::fopen(path.c_str(), "w"));
    if (!log->file_) {
        return media_gen::failure("cannot write " + path + ": " + std::strerror(errno));
    }
    std::fputs("seq,index,capture_us,viewer,epoch,camera\n", log->file_.get());
    std::fflush(log->file_.get());
    return log;
}

media_gen::Result<std::unique_ptr<CaptureLog>>
CaptureLog::create_if_named(const std::string& path) {
    if (path.empty()) {
        // An empty path is a success that holds a null pointer, so callers must test the pointer
        // as well as the result.
        return std::unique_ptr<CaptureLog>();
    }
    return create(path);
}

void CaptureLog::frame(const PacedFrame& paced, std::uint64_t connection, std::string_view camera) {
    // Keeps rows from different threads whole and in one piece.
    std::lock_guard lock(mutex_);
    // The camera's length is passed along because a string_view need not end in a null character.
    std::fprintf(file_.get(), "%" PRIu32 ",%" PRIu32 ",%" PRIu64 ",%" PRIu64 ",%" PRIu32 ",%.*s\n",
                 paced.frame.seq, paced.index, paced.frame.capture_us, connection,
                 paced.frame.epoch, static_cast<int>(camera.size()), camera.data());
    std::fflush(file_.get());
}

} // namespace sim_common
