/*
 * Turns a growing CSV log into a lookup from loop index to capture time. poll() reads up to the
 * current end of the file into pending_, cuts off the complete lines and hands each to take(),
 * which filters by camera and fills the map that latest() searches. The descriptor's offset and
 * pending_ together carry the position from one call to the next. Nothing here locks, so an
 * instance must stay with one thread at a time.
 */
#include "capture_index.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace obs_demo {
namespace {

// Keeps empty fields, so n commas give n + 1 fields: "7,,x" becomes "7", "" and "x", and an empty
// row becomes one empty field. The views point into the row's own storage and must not outlive it.
std::vector<std::string_view> split(std::string_view row) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        auto comma = row.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(row.substr(start));
            return fields;
        }
        fields.push_back(row.substr(start, comma - start));
        start = comma + 1;
    }
}

// Succeeds only when from_chars consumed the whole text, so "12x", an empty field, "-1" for an
// unsigned type and a value too large for T all give nullopt.
template <class T> std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

media_gen::Result<CaptureIndex> CaptureIndex::open(const std::filesystem::path& path,
                                                   std::string camera) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return media_gen::failure("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    return CaptureIndex(file, std::move(camera));
}

CaptureIndex::CaptureIndex(CaptureIndex&& other) noexcept
    : file_(other.file_), camera_(std::move(other.camera_)), pending_(std::move(other.pending_)),
      header_(other.header_), rows_(other.rows_), captures_(std::move(other.captures_)) {
    // The moved-from object must give up the descriptor, or both destructors would close it.
    other.file_ = -1;
}

CaptureIndex& CaptureIndex::operator=(CaptureIndex&& other) noexcept {
    if (this != &other) {
        close();
        file_ = other.file_;
        camera_ = std::move(other.camera_);
        pending_ = std::move(other.pending_);
        header_ = other.header_;
        rows_ = other.rows_;
        captures_ = std::move(other.captures_);
        other.file_ = -1;
    }
    return *this;
}

CaptureIndex::~CaptureIndex() {
    close();
}

void CaptureIndex::close() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
}

std::optional<std::string> CaptureIndex::poll() {
    char chunk[16384];
    while (true) {
        ssize_t got = ::read(file_, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the failure stay in pending_ and are parsed by the next poll()
            // that reaches the end.
            return std::string("reading the capture log failed: ") + std::strerror(errno);
        }
        if (got == 0) {
            break; // at the end for now; the simulator appends more
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', start)) {
        take(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
    }
    // Erased only after the loop, since the rows given to take() are views into pending_. With
    // "a\nb\nc", start ends at 4 and "c" stays as the beginning of the next row.
    pending_.erase(0, start);
    return std::nullopt;
}

void CaptureIndex::take(std::string_view row) {
    if (!header_) {
        header_ = true; // "seq,index,capture_us,viewer,epoch,camera"
        return;
    }
    auto fields = split(row);
    if (fields.size() != 6 || fields[5] != camera_) {
        return;
    }
    auto index = number<std::uint32_t>(fields[1]);
    auto capture_us = number<std::uint64_t>(fields[2]);
    if (!index || !capture_us) {
        return;
    }
    ++rows_;
    // Indexes recur with every round of the loop, so a later row replaces the earlier time; rows_
    // counts both.
    captures_[*index] = *capture_us;
}

std::optional<std::uint64_t> CaptureIndex::latest(std::uint32_t index) const {
    auto found = captures_.find(index);
    if (found == captures_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace obs_demo
