// The plug-in's persistent identity (the "obs-id" file) and the
// computer's name.
#include "direct/direct.hpp"

#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace obs_camera_plugin::direct {
namespace {

constexpr const char* ID_FILE = "obs-id";
// An id and some white space; a larger file is not an identity.
constexpr std::size_t MOST_ID_FILE_BYTES = 4096;

std::string system_text(int error) {
    return std::system_category().message(error);
}

// Returns a view into the caller's text, which must outlive it. Text that is empty or all white
// space gives an empty view; " ab\n" has first 1 and last 2, so two characters from position 1 are
// kept.
std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Closes its descriptor when it goes out of scope.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice, and the second close could hit a file opened
    // in between.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // After close() this is -1, because the exchange there takes the descriptor away before
    // closing it; the destructor then has nothing left to close.
    int fd() const { return fd_; }
    // Closes now, so that a failure to write the file out is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

// The file's text, read only when it is a small regular file. It is opened
// without following a link and without waiting: a named pipe or a device at
// the path would otherwise hold the open (or the read) for as long as nobody
// writes to it.
std::optional<std::string> read_small(const std::filesystem::path& path) {
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string text(MOST_ID_FILE_BYTES + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(file.fd(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > MOST_ID_FILE_BYTES) {
        return std::nullopt;
    }
    text.resize(got);
    return text;
}

// Makes 16 random bytes into 32 lower-case hex digits. A short read is continued from where it
// stopped, and an error or an early end gives an error text instead of an id with too little
// randomness.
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
        // The high half comes first: byte 0x3f gives '3', then 'f'.
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0f]);
    }
    return id;
}

// Writes a new file beside `path` and renames it over `path`: a reader sees
// the old file or the whole new one, and a link at `path` is replaced, not
// followed.
camera_protocol::Expected<void, std::string> write_file(const std::filesystem::path& path,
                                                        std::string_view text) {
    // The temporary file sits in the same folder because rename cannot cross file systems.
    // mkostemp overwrites the six X characters in place, so from here on the string holds the real
    // name.
    std::string temporary = path.string() + ".XXXXXX";
    OpenFile file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.fd() < 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    // Removes the temporary file on every return before the rename has succeeded, so failed
    // attempts leave no stray files beside the identity.
    struct RemoveUnlessRenamed {
        const std::string& path;
        bool renamed = false;
        ~RemoveUnlessRenamed() {
            if (!renamed) {
                ::unlink(path.c_str());
            }
        }
    } cleanup{temporary};
    // mkostemp makes it private; the id is no secret, and other tools of
    // the user's may read it.
    ::fchmod(file.fd(), 0644);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(file.fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return camera_protocol::unexpected(system_text(errno));
        }
        // A write may take only part of the text; the next round goes on from there.
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed and the close checked before the rename, so a write error that shows up
    // late leaves the old file in place.
    if (::fsync(file.fd()) != 0 || file.close() != 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    cleanup.renamed = true;
    return {};
}

} // namespace

// Returns the stored id, or makes and stores a new one. A file that is absent, unreadable, too
// large, not UTF-8 or not a valid id is treated alike: it is replaced. If the new id cannot be
// stored, the caller gets the error and not the id, since an unsaved id would differ at the next
// start.
camera_protocol::Expected<std::string, std::string> obs_id(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / ID_FILE;
    if (auto text = read_small(path); text && camera_protocol::is_utf8(*text)) {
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

// No host name gives an empty name. Bytes that are not UTF-8 are replaced, not refused, and
// "studio.local" becomes "studio".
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
    // gethostname need not end a truncated name with a zero byte, so the search for the end also
    // stops at the end of the buffer.
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != '\0') {
        ++length;
    }
    return computer_name_from(std::string(buffer.data(), length));
}

} // namespace obs_camera_plugin::direct
