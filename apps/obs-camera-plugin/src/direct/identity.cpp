// The plug-in's persistent identity (the "obs-id" file) and the
// computer's name.
#include "direct/direct.hpp"

#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace obs_camera_plugin::direct {
namespace {

constexpr const char* ID_FILE = "obs-id";

std::string system_text(int error) {
    return std::system_category().message(error);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return std::move(text).str();
}

// Closes its descriptor when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }
    // Closes now, so that a failure to write the file out is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

camera_protocol::Expected<std::string, std::string> random_id() {
    OpenFile random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (random.fd() < 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(random.fd(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return camera_protocol::unexpected(system_text(errno));
        }
        if (n == 0) {
            return camera_protocol::unexpected(std::string("failed to fill whole buffer"));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char byte : bytes) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0f]);
    }
    return id;
}

camera_protocol::Expected<void, std::string> write_file(const std::filesystem::path& path,
                                                        std::string_view text) {
    OpenFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd() < 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(file.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return camera_protocol::unexpected(system_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (file.close() != 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    return {};
}

} // namespace

camera_protocol::Expected<std::string, std::string> obs_id(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / ID_FILE;
    if (auto text = read_whole(path); text && camera_protocol::is_utf8(*text)) {
        std::string_view id = trim(*text);
        if (camera_protocol::ws::is_obs_id(id)) {
            return std::string(id);
        }
    }
    auto id = random_id();
    if (!id) {
        return id;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return camera_protocol::unexpected(error.message());
    }
    if (auto written = write_file(path, *id); !written) {
        return camera_protocol::unexpected(written.error());
    }
    return id;
}

std::string computer_name_from(const std::optional<std::string>& host) {
    if (!host) {
        return {};
    }
    std::string name = camera_protocol::utf8_lossy(*host);
    constexpr std::string_view local = ".local";
    if (name.size() > 5 && name.ends_with(local)) {
        name.resize(name.size() - local.size());
    }
    return name;
}

std::string computer_name() {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size()) != 0) {
        return computer_name_from(std::nullopt);
    }
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != '\0') {
        ++length;
    }
    return computer_name_from(std::string(buffer.data(), length));
}

} // namespace obs_camera_plugin::direct
