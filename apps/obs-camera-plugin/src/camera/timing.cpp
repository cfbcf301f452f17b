/*
 * Writes picture timings to a CSV file through a memory buffer. The create function makes the
 * folder and a new file, then hands the descriptor to a TimingLog, which owns it until close.
 * Header, rows and separators pass through the private write, which gathers text in the buffer;
 * flush, flush_if_due and close send it on. A descriptor of -1 marks a log that is closed or moved
 * from, and writing to it does nothing.
 */
#include "camera/timing.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace obs_camera_plugin::camera {
namespace {

// Ten numbers of at most 20 digits, their separators and the line end.
constexpr std::size_t longest_row = 256;

// Another process may have made a file in the same millisecond; after this many
// names in a row exist, something other than a clash is going on.
constexpr int most_tries = 1000;

// Loops because the system may take only part of the bytes: after 100 of 250, the next call starts
// at byte 100 with 150 left. An interrupted call is repeated; another error drops the rest without
// a report.
void write_all(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Builds one row in a fixed array. Since put does not check for space, a row must stay within
// longest_row: ten numbers of 20 digits, nine commas and the line end take 210 of its 256
// characters.
class RowText {
  public:
    void number(std::uint64_t value) {
        end_ = std::to_chars(end_, text_.data() + text_.size(), value).ptr;
    }
    void put(char c) { *end_++ = c; }
    std::string_view view() const {
        return {text_.data(), static_cast<std::size_t>(end_ - text_.data())};
    }

  private:
    std::array<char, longest_row> text_{};
    char* end_ = text_.data();
};

std::string system_text(int errno_value) {
    return std::system_category().message(errno_value);
}

} // namespace

TimingLog::TimingLog(int fd, std::filesystem::path path)
    : fd_(fd), buffer_(std::make_unique<char[]>(buffer_size)), path_(std::move(path)) {
    // The header only reaches the buffer here; the file stays empty until the first flush.
    write(header);
}

TimingLog::TimingLog(TimingLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)), last_flush_us_(other.last_flush_us_),
      row_since_separator_(other.row_since_separator_), path_(std::move(other.path_)) {}

TimingLog& TimingLog::operator=(TimingLog&& other) noexcept {
    if (this != &other) {
        // Must come first: it flushes this log's own rows while its buffer and descriptor are
        // still in place.
        close();
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        last_flush_us_ = other.last_flush_us_;
        row_since_separator_ = other.row_since_separator_;
        path_ = std::move(other.path_);
    }
    return *this;
}

TimingLog::~TimingLog() {
    close();
}

void TimingLog::close() {
    if (fd_ >= 0) {
        flush();
        ::close(fd_);
        fd_ = -1;
    }
}

void TimingLog::write(std::string_view text) {
    if (fd_ < 0) {
        return;
    }
    // Room is made before copying: with 8150 bytes used, a 60-byte row does not fit in the
    // remaining 42, so the buffer goes out first.
    if (text.size() > buffer_size - used_) {
        flush();
    }
    // Text this long bypasses the buffer, which is empty by now, so the order in the file holds.
    if (text.size() >= buffer_size) {
        write_all(fd_, text.data(), text.size());
        return;
    }
    std::copy(text.begin(), text.end(), buffer_.get() + used_);
    used_ += text.size();
}

void TimingLog::flush() {
    if (fd_ >= 0 && used_ > 0) {
        write_all(fd_, buffer_.get(), used_);
    }
    used_ = 0;
}

void TimingLog::flush_if_due(std::uint64_t now_us) {
    // The first comparison keeps the unsigned subtraction from wrapping when the clock reads
    // earlier than the last flush.
    if (now_us >= last_flush_us_ && now_us - last_flush_us_ >= flush_interval_us) {
        flush();
        last_flush_us_ = now_us;
    }
}

void TimingLog::row(const Stamps& stamps, const std::optional<PictureRecord>& record) {
    RowText text;
    for (std::uint64_t value : {std::uint64_t{stamps.epoch}, std::uint64_t{stamps.sequence},
                                std::uint64_t{stamps.key_frame}, stamps.bytes, stamps.capture_us,
                                stamps.receive_us, stamps.decode_us, stamps.due_us}) {
        text.number(value);
        text.put(',');
    }
    if (record && record->outcome == PictureOutcome::shown) {
        text.number(record->output_us);
        text.put(',');
        text.number(record->frame_us);
    } else {
        // The eighth value already left a comma behind; this one makes two empty columns, so the
        // row still has ten.
        text.put(',');
    }
    text.put('\n');
    write(text.view());
    row_since_separator_ = true;
}

void TimingLog::separate() {
    if (row_since_separator_) {
        write("\n");
        row_since_separator_ = false;
    }
}

void row(std::optional<TimingLog>& log, const Stamps& stamps,
         const std::optional<PictureRecord>& record) {
    if (log) {
        log->row(stamps, record);
    }
}

namespace timing {

std::string safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return "_";
    }
    std::string safe(name);
    for (char& c : safe) {
        // Plain char may be signed; UTF-8 bytes from 0x80 up would then be negative, count as
        // below 0x20 and be replaced.
        auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return safe;
}

std::uint64_t unix_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

camera_protocol::Expected<TimingLog, std::string>
create(const std::filesystem::path& folder, std::string_view name, std::uint64_t epoch_ms) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        return camera_protocol::unexpected(made.message());
    }
    const std::string prefix = safe_name(name) + "-";
    int error = 0;
    for (int tries = 0; tries < most_tries; ++tries, ++epoch_ms) {
        std::filesystem::path path = folder / (prefix + std::to_string(epoch_ms) + "-frames.csv");
        // O_EXCL refuses any existing name, a planted link included; O_NOFOLLOW
        // says the same for systems that would otherwise follow it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return TimingLog(fd, std::move(path));
        }
        error = errno;
        // Only a name clash is worth another try; a missing permission, for example, would fail
        // under the next name too.
        if (error != EEXIST) {
            break;
        }
    }
    return camera_protocol::unexpected(system_text(error));
}

std::string not_written(std::string_view error) {
    return "timing log not written: " + std::string(error);
}

} // namespace timing
} // namespace obs_camera_plugin::camera
