/*
 * Writes one CSV row per call to a file that create opens and gives its header. The lock covers
 * both the write and the flush, so rows from several threads do not mix.
 */
#include "capture_log.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace hub_sim {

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

void CaptureLog::frame(std::uint32_t seq, std::uint32_t index, std::uint64_t capture_us,
                       std::uint64_t viewer, std::uint32_t epoch, std::string_view camera) {
    std::lock_guard lock(mutex_);
    // The view need not end in a zero byte, so its length is passed along.
    std::fprintf(file_.get(), "%" PRIu32 ",%" PRIu32 ",%" PRIu64 ",%" PRIu64 ",%" PRIu32 ",%.*s\n",
                 seq, index, capture_us, viewer, epoch, static_cast<int>(camera.size()),
                 camera.data());
    std::fflush(file_.get());
}

} // namespace hub_sim
